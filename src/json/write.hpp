#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vorin::json {

// No white space between tokens.
std::string write_compact(const nlohmann::ordered_json& value);
std::string write_compact(const nlohmann::json& value);

// Two-space indent, one member or element per line, "\n" only, no final line break.
std::string write_pretty(const nlohmann::ordered_json& value);
std::string write_pretty(const nlohmann::json& value);

// A text as a JSON string, with the escapes write_compact uses.
std::string quote(std::string_view text);

// One compact object written member by member, in the order given, without a value tree: for
// records sent many times a second. Keys are plain names that need no escape; an absent
// optional value is written as null.
class CompactObject {
 public:
  CompactObject() { out_.reserve(128); }
  CompactObject& text(std::string_view key, std::string_view value);
  CompactObject& text_or_null(std::string_view key, const std::optional<std::string>& value);
  CompactObject& number_or_null(std::string_view key, const std::optional<double>& value);
  CompactObject& null(std::string_view key);
  std::string finish();

 private:
  void begin_member(std::string_view key);
  std::string out_;
};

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
