/*
 * Exercises RecordSchema, which maps JSON records onto C++ structs through a chain of field
 * declarations, along with parse_value. A schema reads either raw text through read_text, whose
 * errors end with a line and column, or an already parsed nlohmann::json through read_value, whose
 * errors carry no position. Each record accepts an object with fields by key or an array with
 * fields by position, ignores unknown members, and refuses missing or duplicated fields. The tests
 * also pin the nesting limit, which counts the record's own levels and skipped members unless
 * TextOptions frees skipped values from it.
 */
#include "json/strict.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorin::json {
namespace {

// Shaped like the release record of a hosting service: a text and a list of nested records.
struct Asset {
  std::string name;
  std::string url;
  bool operator==(const Asset&) const = default;
};

struct Release {
  std::string tag;
  std::vector<Asset> assets;
  bool operator==(const Release&) const = default;
};

// Every other field kind, including a nested record.
struct Sample {
  bool flag = false;
  std::optional<double> length;
  Asset asset;
  bool operator==(const Sample&) const = default;
};

// Built once in a function-local static and returned by reference. The name passed in is the one
// errors print as `expected struct Asset`, and a JSON key may differ from the member it fills, as
// browser_download_url fills url.
const RecordSchema<Asset>& asset_schema() {
  static const auto schema = RecordSchema<Asset>("struct Asset")
                                 .text("name", &Asset::name)
                                 .text("browser_download_url", &Asset::url);
  return schema;
}

const RecordSchema<Release>& release_schema() {
  static const auto schema = RecordSchema<Release>("struct Release")
                                 .text("tag_name", &Release::tag)
                                 .list("assets", &Release::assets, asset_schema());
  return schema;
}

const RecordSchema<Sample>& sample_schema() {
  static const auto schema = RecordSchema<Sample>("struct Sample")
                                 .boolean("flag", &Sample::flag)
                                 .optional_number("length", &Sample::length)
                                 .record("asset", &Sample::asset, asset_schema());
  return schema;
}

// With skipped set to free, values under unknown keys are not held to the nesting limit.
// read_release always passes this, while the sample_schema reads use the default, which counts
// them.
constexpr TextOptions kFreeSkip{.skipped = SkippedNesting::free};

std::expected<Release, std::string> read_release(std::string_view text) {
  return release_schema().read_text(text, kFreeSkip);
}

// nested(3) gives `[[[]]]`: levels opening brackets, then as many closing ones, forming a valid
// value that is levels deep.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(StrictText, ReadsARealisticBody) {
  const std::string body = R"({
  "url": "https://example.invalid/releases/1",
  "author": {"login": "someone", "id": 1, "site_admin": false},
  "tag_name": "2025.01.15",
  "name": "yt-dlp 2025.01.15",
  "draft": false,
  "body": "Long notes\nwith \"quotes\" and \u00e9scapes",
  "assets": [
    {"url": "u1", "id": 10, "name": "yt-dlp", "label": null, "uploader": {"login": "bot"},
     "size": 3000000, "browser_download_url": "https://example.invalid/yt-dlp"},
    {"name": "yt-dlp_linux", "browser_download_url": "https://example.invalid/yt-dlp_linux",
     "download_count": 12.5, "created_at": "2025-01-15T00:00:00Z"}
  ],
  "reactions": [[], {}, [1, [2, [3]]]]
}
)";
  // Unknown members of every kind, including nulls, nested objects and arrays, are skipped. Only
  // tag_name and the two asset fields are kept, and the member order inside an asset does not
  // matter.
  auto release = read_release(body);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->tag, "2025.01.15");
  EXPECT_EQ(release->assets,
            (std::vector<Asset>{{"yt-dlp", "https://example.invalid/yt-dlp"},
                                {"yt-dlp_linux", "https://example.invalid/yt-dlp_linux"}}));
}

TEST(StrictText, AcceptedForms) {
  struct Case {
    std::string text;
    Release release;
  };
  const Case cases[] = {
      {R"({"tag_name":"v1","assets":[]})", {"v1", {}}},
      {R"( {"assets":[],"tag_name":"v1"} )", {"v1", {}}},
      {"\t\r\n{\"tag_name\":\"v1\",\"assets\":[]}\n\r\t ", {"v1", {}}},
      {R"({"tag\u005fname":"v\u00e9","assets":[]})", {"vé", {}}},
      {R"({"Tag_Name":1,"x":1,"x":2,"tag_name":"v1","assets":[]})", {"v1", {}}},
      {R"(["v1",[{"name":"a","browser_download_url":"u"},["b","w"]]])",
       {"v1", {{"a", "u"}, {"b", "w"}}}},
  };
  for (const auto& c : cases) {
    auto release = read_release(c.text);
    ASSERT_TRUE(release) << c.text << ": " << release.error();
    EXPECT_EQ(*release, c.release) << c.text;
  }
}

TEST(StrictText, ErrorTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count bytes from 1 and point at the last byte read. For a scalar of the wrong type
  // this is its last character, for a wrong container its opening bracket, for a missing field the
  // closing brace, and for a duplicate the closing quote of the repeated key. Example: in
  // `{"tag_name":null,"assets":[]}` null spans columns 13 to 16, hence column 16. Empty input
  // reports column 0, and bytes before the opening brace are refused at column 1.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{\"tag_name\":\"v\",\"assets\":[]}", "expected value at line 1 column 1"},
      {"null", "invalid type: null, expected struct Release at line 1 column 4"},
      {"\"v1\"", "invalid type: string \"v1\", expected struct Release at line 1 column 4"},
      {"12", "invalid type: integer `12`, expected struct Release at line 1 column 2"},
      {R"({"tag_name":"v","assets":null})",
       "invalid type: null, expected a sequence at line 1 column 29"},
      {R"({"tag_name":"v","assets":{}})",
       "invalid type: map, expected a sequence at line 1 column 26"},
      {R"({"tag_name":null,"assets":[]})",
       "invalid type: null, expected a string at line 1 column 16"},
      {R"({"tag_name":1.5,"assets":[]})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 15"},
      {R"({"tag_name":"v"})", "missing field `assets` at line 1 column 16"},
      {R"({"assets":[]})", "missing field `tag_name` at line 1 column 13"},
      {R"({})", "missing field `tag_name` at line 1 column 2"},
      {R"({"Tag_Name":"v","assets":[]})", "missing field `tag_name` at line 1 column 28"},
      {R"({"tag_name":"v","tag_name":"v","assets":[]})",
       "duplicate field `tag_name` at line 1 column 26"},
      {R"({"tag_name":"v","assets":[{"name":"a","name":"a"}]})",
       "duplicate field `name` at line 1 column 44"},
      {R"({"tag_name":"v","assets":[{"name":"a","browser_download_url":5}]})",
       "invalid type: integer `5`, expected a string at line 1 column 62"},
      {R"({"tag_name":"v","assets":[{"name":"a"}]})",
       "missing field `browser_download_url` at line 1 column 38"},
      {R"({"tag_name":"v","assets":[7]})",
       "invalid type: integer `7`, expected struct Asset at line 1 column 27"},
      {R"(["v"])", "invalid length 1, expected struct Release with 2 elements at line 1 column 5"},
      {R"(["v",[],"x"])", "trailing characters at line 1 column 11"},
      {R"(["v",[["a"]]])",
       "invalid length 1, expected struct Asset with 2 elements at line 1 column 11"},
      {"{\"tag_name\":\"v\",\"assets\":[]}\n{}", "trailing characters at line 2 column 1"},
      {R"({"tag_name":"v","assets":[]} x)", "trailing characters at line 1 column 30"},
  };
  // An array with too few elements fails with invalid length once its closing bracket is read,
  // while one with too many fails as trailing characters. Any text after the complete value, even
  // on a later line, also counts as trailing characters.
  for (const auto& c : cases) {
    auto release = read_release(c.text);
    ASSERT_FALSE(release) << c.text;
    EXPECT_EQ(release.error(), c.error) << c.text;
  }
}

TEST(StrictText, SyntaxErrorsFail) {
  // Each case is refused by the text reader, including a malformed value under an unknown key,
  // since skipped members are still parsed in full; 1e400 overflows a double and fails even though
  // it would be skipped.
  const char* cases[] = {
      R"({"tag_name":"v","assets":[],})",             // trailing comma
      R"(["v",[],])",                                 // comma before the closing bracket
      R"({"tag_name":"v" "assets":[]})",              // missing comma
      R"({tag_name:"v","assets":[]})",                // key not a string
      R"({"tag_name":"v","assets":[]} // note)",      // comment
      R"({"x":{"a" 1},"tag_name":"v","assets":[]})",  // malformed skipped value
      R"({"x":"unclosed,"tag_name":"v","assets":[]})",
      "{\"tag_name\":\"a\x01\",\"assets\":[]}",  // control character in a string
      R"({"tag_name":"\q","assets":[]})",        // unknown escape
      R"({"x":1e400,"tag_name":"v","assets":[]})",
      R"({"tag_name":"v","assets":[)",
  };
  for (const char* text : cases) {
    auto release = read_release(text);
    ASSERT_FALSE(release) << text;
    // Only the position suffix is checked for most cases; the exact texts of two of them are
    // pinned below.
    EXPECT_NE(release.error().find(" at line 1 column "), std::string::npos) << release.error();
  }
  EXPECT_EQ(read_release(R"({"tag_name":"v","assets":[)").error(),
            "EOF while parsing a value at line 1 column 26");
  // The range error points at column 10, the last digit of 1e400, which spans columns 6 to 10.
  EXPECT_EQ(read_release(R"({"x":1e400,"tag_name":"v","assets":[]})").error(),
            "number out of range at line 1 column 10");
}

TEST(StrictText, NestingCountedInSkippedValues) {
  // The record is level 1: a skipped value may open 126 more levels, not 127.
  const auto with = [](std::size_t levels) {
    // The record is read here with default options, so the skipped value under x counts toward the
    // limit.
    return R"({"x":)" + nested(levels) + R"(,"flag":true,"asset":["a","u"]})";
  };
  EXPECT_TRUE(sample_schema().read_text(with(126)));
  // The prefix `{"x":` fills columns 1 to 5, so the 127th opening bracket, the 128th level, sits
  // at column 132 and stops the read.
  EXPECT_EQ(sample_schema().read_text(with(127)).error(),
            "recursion limit exceeded at line 1 column 132");
  // A million levels fail at the same column, so the reader stops at the first level beyond the
  // limit instead of scanning on.
  EXPECT_EQ(sample_schema().read_text(with(1'000'000)).error(),
            "recursion limit exceeded at line 1 column 132");
  // A record level counts too: asset is level 2.
  const auto asset_in = [](std::size_t levels) {
    return R"({"flag":true,"asset":{"name":"a","browser_download_url":"u","x":)" + nested(levels) +
           "}}";
  };
  // The record is level 1 and the asset object is level 2, so 125 more levels reach 127 and pass,
  // while 126 more exceed the limit.
  EXPECT_TRUE(sample_schema().read_text(asset_in(125)));
  EXPECT_FALSE(sample_schema().read_text(asset_in(126)));
}

TEST(StrictText, SkippedValuesFreeOfNestingLimit) {
  // read_release passes kFreeSkip, so depths far beyond the limit under an unknown key are skipped
  // without error.
  for (std::size_t levels : {300u, 1'000'000u}) {
    const std::string text = R"({"deep":)" + nested(levels) + R"(,"tag_name":"v","assets":[]})";
    auto release = read_release(text);
    ASSERT_TRUE(release) << levels << ": " << release.error();
    EXPECT_EQ(release->tag, "v");
  }
  // Deep but broken is still refused.
  const std::string broken = R"({"deep":)" + std::string(500'000, '[') + R"(,"tag_name":"v"})";
  // Free skipping still checks the syntax, so the unclosed brackets make the read fail.
  EXPECT_FALSE(read_release(broken));
  // Open containers inside the skipped value use no allowance even when it is deep inside.
  const std::string inside =
      R"({"tag_name":"v","assets":[{"name":"a","browser_download_url":"u","x":)" + nested(200) +
      "}]}";
  // The 200 levels under an asset would exceed the limit, yet the read passes because the free
  // option covers skipped values at any depth of the record.
  EXPECT_TRUE(read_release(inside));
}

TEST(StrictText, OtherFieldKinds) {
  struct Case {
    std::string text;
    std::optional<Sample> sample;
    std::string error;
  };
  // An integer such as 212 fills the double field. A boolean field takes only true or false, and a
  // number field reports `expected f64` for strings and containers. A null record field is
  // refused, while a null or absent length leaves it empty. `[true,null]` has length 2 because
  // null fills length and the third field is missing.
  const Case cases[] = {
      {R"({"flag":true,"length":212,"asset":["a","u"]})", Sample{true, 212.0, {"a", "u"}}, ""},
      {R"({"flag":false,"length":null,"asset":{"name":"a","browser_download_url":"u"}})",
       Sample{false, std::nullopt, {"a", "u"}}, ""},
      {R"({"flag":false,"asset":["a","u"]})", Sample{false, std::nullopt, {"a", "u"}}, ""},
      {R"([true,1.5,["a","u"]])", Sample{true, 1.5, {"a", "u"}}, ""},
      {R"({"flag":"yes","asset":["a","u"]})", std::nullopt,
       "invalid type: string \"yes\", expected a boolean at line 1 column 13"},
      {R"({"flag":true,"length":"212","asset":["a","u"]})", std::nullopt,
       "invalid type: string \"212\", expected f64 at line 1 column 27"},
      {R"({"flag":true,"length":[],"asset":["a","u"]})", std::nullopt,
       "invalid type: sequence, expected f64 at line 1 column 23"},
      {R"({"flag":true,"asset":null})", std::nullopt,
       "invalid type: null, expected struct Asset at line 1 column 25"},
      {R"({"flag":true,"length":1,"length":2,"asset":["a","u"]})", std::nullopt,
       "duplicate field `length` at line 1 column 32"},
      {R"([true,null])", std::nullopt,
       "invalid length 2, expected struct Sample with 3 elements at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto sample = sample_schema().read_text(c.text);
    if (c.sample) {
      ASSERT_TRUE(sample) << c.text << ": " << sample.error();
      EXPECT_EQ(*sample, *c.sample) << c.text;
    } else {
      ASSERT_FALSE(sample) << c.text;
      EXPECT_EQ(sample.error(), c.error) << c.text;
    }
  }
}

TEST(StrictValue, ReadsBothForms) {
  // read_value takes a parsed tree and accepts the same two forms, skipping unknown members such
  // as the nested array under x.
  auto release = release_schema().read_value(nlohmann::json::parse(
      R"({"tag_name":"v","x":[[[]]],"assets":[{"name":"a","browser_download_url":"u"},["b","w"]]})"));
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(*release, (Release{"v", {{"a", "u"}, {"b", "w"}}}));
  auto sample = sample_schema().read_value(nlohmann::json::parse(R"([false,7,["a","u"]])"));
  ASSERT_TRUE(sample) << sample.error();
  EXPECT_EQ(*sample, (Sample{false, 7.0, {"a", "u"}}));
}

TEST(StrictValue, ErrorTexts) {
  struct Case {
    std::string json;
    std::string error;
  };
  // Value errors carry no position. When an array has too many elements, the tree form reports
  // invalid length with `fewer elements`, where the text form reports trailing characters. Element
  // types are checked first: `[5,[],1]` fails on 5 before its extra element is noticed.
  const Case cases[] = {
      {R"("v")", R"(invalid type: string "v", expected struct Release)"},
      {R"(null)", "invalid type: null, expected struct Release"},
      {R"({"tag_name":"v"})", "missing field `assets`"},
      {R"({})", "missing field `tag_name`"},
      {R"({"tag_name":"v","assets":null})", "invalid type: null, expected a sequence"},
      // Members are read in key order: "assets" sorts before "tag_name".
      {R"({"tag_name":5,"assets":7})", "invalid type: integer `7`, expected a sequence"},
      {R"({"tag_name":"v","assets":[{"name":"a","browser_download_url":false}]})",
       "invalid type: boolean `false`, expected a string"},
      {R"(["v"])", "invalid length 1, expected struct Release with 2 elements"},
      {R"(["v",[],1])", "invalid length 3, expected fewer elements in array"},
      {R"([5,[],1])", "invalid type: integer `5`, expected a string"},
      {R"(["v",[["a","u","x","y"]]])", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto release = release_schema().read_value(nlohmann::json::parse(c.json));
    ASSERT_FALSE(release) << c.json;
    EXPECT_EQ(release.error(), c.error) << c.json;
  }
  EXPECT_EQ(
      sample_schema().read_value(nlohmann::json::parse(R"({"flag":true,"length":"212"})")).error(),
      R"(invalid type: string "212", expected f64)");
}

TEST(ParseValue, ReadsOneValue) {
  // parse_value reads one value, with surrounding whitespace allowed, and returns the
  // nlohmann::json tree.
  auto value = parse_value(" {\"a\": [1, 2.5, \"x\"]}\n");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, nlohmann::json::parse(R"({"a":[1,2.5,"x"]})"));
  EXPECT_EQ(parse_value("5 ").value(), nlohmann::json(5));
  // 127 levels is the deepest value parse_value takes; 128 levels fail, as the error cases below
  // show.
  EXPECT_TRUE(parse_value(nested(127)));
}

TEST(ParseValue, ErrorTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Only one value is allowed: a second record on the next line or a stray character after a
  // number fails as trailing characters.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"id\":1}\n{\"id\":2}\n", "trailing characters at line 2 column 1"},
      {"5x", "trailing characters at line 1 column 2"},
      {"\xEF\xBB\xBFnull", "expected value at line 1 column 1"},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    auto value = parse_value(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vorin::json
