/*
 * Checks the phrases kind_found gives for each kind of JSON value, the fixed error texts built by
 * invalid_type, missing_field, duplicate_field and invalid_length, and the string-or-error result
 * of text_value.
 */
#include "json/kind.hpp"

#include <gtest/gtest.h>

namespace vorin::json {
namespace {

TEST(JsonKind, KindFoundOfEachValue) {
  struct Case {
    nlohmann::json value;
    std::string kind;
  };
  const Case cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {5, "integer `5`"},
      {-5, "integer `-5`"},
      {18446744073709551615ull, "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`"},
      {100.0, "floating point `100.0`"},
      {"abc", R"(string "abc")"},
      {"", R"(string "")"},
      {"say \"hi\" C:\\x", R"(string "say \"hi\" C:\\x")"},
      {std::string("\n\r\t\x01\x7f\0", 6), R"(string "\n\r\t\u{1}\u{7f}\0")"},
      {"\xC2\x85 é", R"(string "\u{85} é")"},
      {nlohmann::json::array({1}), "sequence"},
      {nlohmann::json::object(), "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_found(c.value), c.kind);
    // The ordered tree type must give the same phrase, so both tree types share one description.
    EXPECT_EQ(kind_found(nlohmann::ordered_json(c.value)), c.kind);
  }
}

TEST(JsonKind, MessageTexts) {
  EXPECT_EQ(invalid_type("null", "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(missing_field("title"), "missing field `title`");
  EXPECT_EQ(duplicate_field("tag_name"), "duplicate field `tag_name`");
  EXPECT_EQ(invalid_length(7, expecting_fewer_elements),
            "invalid length 7, expected fewer elements in array");
  // expecting_elements builds the expected phrase from the record name and its field count.
  EXPECT_EQ(invalid_length(5, expecting_elements("struct AppSettings", 6)),
            "invalid length 5, expected struct AppSettings with 6 elements");
}

TEST(JsonKind, TextValue) {
  EXPECT_EQ(text_value("https://x"), "https://x");
  EXPECT_EQ(text_value(""), "");
  struct Case {
    nlohmann::json value;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, "invalid type: null, expected a string"},
      {5, "invalid type: integer `5`, expected a string"},
      {nlohmann::json::array(), "invalid type: sequence, expected a string"},
      {nlohmann::json::object(), "invalid type: map, expected a string"},
  };
  // Only non-strings are listed; each fails with invalid_type's text, built from the kind phrase
  // of kind_found.
  for (const auto& c : cases) EXPECT_EQ(text_value(c.value).error(), c.error);
}

}  // namespace
}  // namespace vorin::json
