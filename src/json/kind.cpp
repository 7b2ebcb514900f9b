/*
 * Builds the phrases that type errors use to name a value that was found, and the full error
 * messages around them. kind_of maps a value of either nlohmann tree type onto the kind_* texts,
 * and kind_found exposes it for json and ordered_json. text_value pairs a string check with the
 * matching invalid_type message.
 */
#include "json/kind.hpp"

#include <fmt/format.h>

#include "json/write.hpp"

namespace vorin::json {

namespace {

// A template so one switch serves both nlohmann::json and nlohmann::ordered_json, which share the
// same value_t enumeration.
template <class Json>
std::string kind_of(const Json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
      return kind_null();
    case json::value_t::boolean:
      return kind_boolean(value.template get<bool>());
    case json::value_t::number_integer:
      return kind_integer(value.template get<std::int64_t>());
    // Unsigned integers take their own overload, so values above the int64 range print exactly
    // instead of wrapping negative.
    case json::value_t::number_unsigned:
      return kind_integer(value.template get<std::uint64_t>());
    case json::value_t::number_float:
      return kind_float(value.template get<double>());
    case json::value_t::string:
      return kind_string(value.template get_ref<const std::string&>());
    case json::value_t::array:
      return kind_sequence();
    case json::value_t::object:
      return kind_map();
    case json::value_t::binary:
      return "byte array";
    // A discarded value leaves the switch and, like any value_t not listed, is named "unit value".
    case json::value_t::discarded:
      break;
  }
  return "unit value";
}

}  // namespace

std::string kind_null() { return "null"; }
std::string kind_boolean(bool value) { return fmt::format("boolean `{}`", value); }
std::string kind_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string kind_integer(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string kind_float(double value) {
  // The number is printed through format_number from json/write.hpp, so it reads the same as in
  // written JSON.
  return fmt::format("floating point `{}`", format_number(value));
}
std::string kind_sequence() { return "sequence"; }
std::string kind_map() { return "map"; }

std::string kind_string(std::string_view value) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < value.size() &&
                   static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(value[i + 1]) <= 0x9f) {
          // The C1 control characters U+0080 to U+009F.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(value[++i]));
        } else {
          // Every other byte is copied as is, so multi-byte UTF-8 text passes through unchanged.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string kind_found(const nlohmann::json& value) { return kind_of(value); }
std::string kind_found(const nlohmann::ordered_json& value) { return kind_of(value); }

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string expecting_elements(std::string_view record, std::size_t count) {
  return fmt::format("{} with {} elements", record, count);
}

std::expected<std::string, std::string> text_value(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  // A number 3 here gives "invalid type: integer `3`, expected a string".
  return std::unexpected(invalid_type(kind_found(value), expecting_string));
}

}  // namespace vorin::json
