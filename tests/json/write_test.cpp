/*
 * Tests the writer. format_number gives the shortest decimal that reads back to the same double,
 * quote escapes strings, write_compact and write_pretty lay out whole trees, and CompactObject
 * builds an object member by member in call order. Expected texts are checked both for fixed cases
 * and for random inputs with fixed seeds, so any failure repeats on every run.
 */
#include "json/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace vorin::json {
namespace {

using nlohmann::ordered_json;

struct NumberCase {
  double value;
  const char* text;
};

TEST(JsonWrite, NumbersInShortestRoundTripForm) {
  const double inf = std::numeric_limits<double>::infinity();
  // Integral values keep `.0`. Plain notation is used from 0.00001 up to 1e15, while 1e16 and 1e-6
  // switch to exponent form with no plus sign or zero padding. NaN and both infinities become
  // null, since JSON has no text for them.
  const NumberCase cases[] = {
      {0.1, "0.1"},
      {100.0, "100.0"},
      {212.0, "212.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {1e21, "1e21"},
      {1e-7, "1e-7"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e300, "1.5e300"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.value), c.text) << c.text;
    EXPECT_EQ(write_compact(ordered_json(c.value)), c.text) << c.text;
  }
}

TEST(JsonWrite, EveryNumberReadsBackToItself) {
  // Each round reinterprets 64 random bits as a double, which covers subnormals and extreme
  // exponents; the fixed seed keeps failures repeatable.
  std::mt19937_64 random(20250115);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    double value;
    static_assert(sizeof value == sizeof bits);
    std::memcpy(&value, &bits, sizeof value);
    // NaNs and infinities are written as null and cannot read back, so only finite values are
    // checked.
    if (!std::isfinite(value)) continue;
    const std::string text = format_number(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

TEST(JsonWrite, NumbersFromATenThousandthToTenQuadrillionArePlain) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> exponent(-5.0, 16.0);
  for (int i = 0; i < 20000; ++i) {
    // Values are spread over 10^-5 to 10^16 on a log scale; those reaching 1e16 are skipped
    // because they switch to exponent form.
    double value = std::pow(10.0, exponent(random));
    if (value >= 1e16) continue;
    if (i % 2 == 1) value = std::round(value * 10) / 10;  // progress values: one decimal
    const std::string text = format_number(value);
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    // A decimal point is required even for integral values, which appear with `.0`.
    EXPECT_NE(text.find('.'), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

TEST(JsonWrite, IntegersArePlain) {
  // Integers are written from their integer kind, not through a double, so both 64-bit extremes
  // print exactly.
  EXPECT_EQ(write_compact(ordered_json(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  EXPECT_EQ(write_compact(ordered_json(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  EXPECT_EQ(write_compact(ordered_json(0)), "0");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x1b", R"("\u001b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Users\\user", R"("C:\\Users\\user")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"Tiếng Việt 😀", "\"Tiếng Việt 😀\""},
      // Invalid UTF-8: each maximal bad sequence becomes one U+FFFD.
      {"a\xF0\x9F\x98z", "\"a\xEF\xBF\xBDz\""},
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_compact(ordered_json(c.text)), c.json) << c.json;
    // A lone string is laid out the same way in both modes.
    EXPECT_EQ(write_pretty(ordered_json(c.text)), c.json) << c.json;
  }
  // Keys go through the same escaping as values.
  EXPECT_EQ(write_compact(ordered_json{{"k\n\"", 1}}), R"({"k\n\"":1})");
}

TEST(JsonWrite, StringsAreWrittenAsNlohmannWritesThem) {
  // Random texts of ASCII, control characters and bytes beyond ASCII (valid or not).
  std::minstd_rand random(7);
  const std::string pieces[] = {"a",    "Z",    " ", "/", "\"",   "\\",       "\n",  "\x01",
                                "\x1f", "\x7f", "é", "😀", "\xC0", "\xE2\x82", "\xFF"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (std::size_t n = random() % 12; n > 0; --n) text += pieces[random() % std::size(pieces)];
    // The reference is nlohmann's dump with no indent, ensure_ascii off and invalid UTF-8
    // replaced, so quote must match it byte for byte on every random mix.
    std::string expected =
        ordered_json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(quote(text), expected);
    EXPECT_EQ(write_compact(ordered_json{{text, text}}), "{" + expected + ":" + expected + "}");
  }
}

TEST(JsonWrite, CompactObjectsKeepTheirOrderAndWriteNull) {
  EXPECT_EQ(CompactObject().finish(), "{}");
  // Members appear in call order, not sorted, and each empty optional becomes null. number_or_null
  // writes 100.0 with its `.0`.
  EXPECT_EQ(CompactObject()
                .text("b", "x\"y")
                .text_or_null("a", std::nullopt)
                .number_or_null("n", 100.0)
                .number_or_null("m", std::nullopt)
                .null("z")
                .finish(),
            R"({"b":"x\"y","a":null,"n":100.0,"m":null,"z":null})");
}

TEST(JsonWrite, CompactAndPrettyLayout) {
  const ordered_json value = {
      {"b", "text"},
      {"a", nullptr},
      {"list", {1, 2.5, true}},
      {"nested", {{"x", false}}},
      {"empty_list", ordered_json::array()},
      {"empty_map", ordered_json::object()},
  };
  EXPECT_EQ(write_compact(value),
            R"({"b":"text","a":null,"list":[1,2.5,true],"nested":{"x":false},)"
            R"("empty_list":[],"empty_map":{}})");
  // Pretty output indents two spaces per level and puts each element on its own line. Empty
  // containers are written as [] and {} on one line.
  EXPECT_EQ(write_pretty(value),
            "{\n"
            "  \"b\": \"text\",\n"
            "  \"a\": null,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    true\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"x\": false\n"
            "  },\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {}\n"
            "}");
}

TEST(JsonWrite, ValueTreeKeepsItsSortedKeys) {
  const nlohmann::json value = {{"b", 1.0}, {"a", 2}};
  // nlohmann::json stores keys sorted, so a comes first despite the order of the literal. 1.0
  // keeps `.0`, and 2 stays an integer.
  EXPECT_EQ(write_compact(value), R"({"a":2,"b":1.0})");
  EXPECT_EQ(write_pretty(value), "{\n  \"a\": 2,\n  \"b\": 1.0\n}");
}

}  // namespace
}  // namespace vorin::json
