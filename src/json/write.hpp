#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vorin::json {

// No white space between tokens.
std::string write_compact(const nlohmann::ordered_json& value);
std::string write_compact(const nlohmann::json& value);

// Two-space indent, one member or element per line, "\n" only, no final line break.
std::string write_pretty(const nlohmann::ordered_json& value);
std::string write_pretty(const nlohmann::json& value);

// An absent optional value is written as null, never left out.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (value) return *value;
  return nullptr;
}

// The shortest text that reads back to `value`; an integral value carries ".0" (100.0), a
// large or small one an exponent (1e21, 1e-7); "null" when not finite.
std::string format_number(double value);

}  // namespace vorin::json
