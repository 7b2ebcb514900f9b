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

// The member stays as null, so whoever reads a reply or a stored file finds every key.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (value) return *value;
  return nullptr;
}

// Whole numbers keep ".0" (100.0) so the page and the files still see a floating-point value;
// "null" when not finite, which JSON cannot hold.
std::string format_number(double value);

}  // namespace vorin::json
