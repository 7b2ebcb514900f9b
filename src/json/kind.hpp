#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vorin::json {

// The readers' words for the kind of value found, as type errors name it.
std::string kind_null();
std::string kind_boolean(bool value);
std::string kind_integer(std::int64_t value);
std::string kind_integer(std::uint64_t value);
std::string kind_float(double value);
// string "abc": quoted and escaped, so a type error shows any text on one unambiguous line.
std::string kind_string(std::string_view value);
std::string kind_sequence();
std::string kind_map();
std::string kind_found(const nlohmann::json& value);
std::string kind_found(const nlohmann::ordered_json& value);

// The expected-kind texts of the field rules.
inline constexpr std::string_view expecting_string = "a string";
inline constexpr std::string_view expecting_boolean = "a boolean";
inline constexpr std::string_view expecting_number = "f64";
inline constexpr std::string_view expecting_sequence = "a sequence";
// The expected text of an array form that holds more elements than the record has fields.
inline constexpr std::string_view expecting_fewer_elements = "fewer elements in array";

// "invalid type: {found}, expected {expected}".
std::string invalid_type(std::string_view found, std::string_view expected);
// "missing field `{name}`".
std::string missing_field(std::string_view name);
// "duplicate field `{name}`".
std::string duplicate_field(std::string_view name);
// "invalid length {count}, expected {expected}".
std::string invalid_length(std::size_t count, std::string_view expected);
// "struct X with N elements", the expected text of a short array form.
std::string expecting_elements(std::string_view record, std::size_t count);

// The text of a JSON string; another kind gives "invalid type: {}, expected a string".
[[nodiscard]] std::expected<std::string, std::string> text_value(const nlohmann::json& value);

}  // namespace vorin::json
