/*
 * Checks how VideoInfo is written to JSON and read back from a parsed nlohmann::json value.
 * serialize_video_info writes the six fields in a fixed order with JSON escapes, and writes the
 * duration as null when it is absent or not finite. video_info_from_value accepts either an object
 * or a six-element array in field order. In an object the duration may be missing or null, and
 * unknown keys are ignored. Any other input gives an error text that names the problem, which the
 * error cases pin word for word.
 */
#include "model/video_info.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorin {
namespace {

// The sample has a quote in the title, a tab in the channel and non-ASCII letters in both, so
// escaping and passing UTF-8 through are both exercised.
VideoInfo sample_video() {
  return VideoInfo{.id = "dQw4w9WgXcQ",
                   .title = "Bài hát \"hay\"",
                   .thumbnail = "https://i.example.invalid/vi/x/maxresdefault.jpg",
                   .duration = 212.0,
                   .channel = "Kênh\tA",
                   .webpage_url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ"};
}

TEST(VideoInfoRecord, JsonForm) {
  // The quote becomes \" and the tab \t, while non-ASCII bytes are written as they are. A
  // whole-number duration keeps its ".0", so 212.0 is not written as 212.
  EXPECT_EQ(serialize_video_info(sample_video()),
            R"({"id":"dQw4w9WgXcQ","title":"Bài hát \"hay\"",)"
            R"("thumbnail":"https://i.example.invalid/vi/x/maxresdefault.jpg","duration":212.0,)"
            R"("channel":"Kênh\tA","webpage_url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ"})");
  struct Case {
    std::optional<double> duration;
    const char* json;
  };
  // NaN and infinity have no JSON form, so they are written as null, like an absent duration. 0.1
  // must come out in its shortest form rather than with all its binary digits.
  const Case cases[] = {
      {std::nullopt, "null"},
      {212.5, "212.5"},
      {0.1, "0.1"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    VideoInfo video;
    video.duration = c.duration;
    EXPECT_EQ(serialize_video_info(video),
              std::string(R"({"id":"","title":"","thumbnail":"","duration":)") + c.json +
                  R"(,"channel":"","webpage_url":""})");
  }
}

TEST(VideoInfoRecord, ReadsTheJsonFormBack) {
  const VideoInfo video = sample_video();
  // Parsing the written text back must give an equal record, so the escapes and the duration
  // survive the round trip.
  EXPECT_EQ(video_info_from_value(nlohmann::json::parse(serialize_video_info(video))), video);
}

TEST(VideoInfoRecord, ArgumentForms) {
  struct Case {
    const char* json;
    std::optional<double> duration;
  };
  // A missing duration key and an explicit null both read as nullopt, and an integer 212 reads as
  // 212.0. The keys "extra" and "Title" are ignored, so key matching is case-sensitive and does
  // not fail on unknown keys. The array cases are read by position in field order.
  const Case cases[] = {
      {R"({"id":"i","title":"t","thumbnail":"","channel":"c","webpage_url":"u"})", std::nullopt},
      {R"({"id":"i","title":"t","thumbnail":"","duration":null,"channel":"c","webpage_url":"u"})",
       std::nullopt},
      {R"({"id":"i","title":"t","thumbnail":"","duration":212,"channel":"c","webpage_url":"u",)"
       R"("extra":[1,2],"Title":5})",
       212.0},
      {R"(["i","t","",null,"c","u"])", std::nullopt},
      {R"(["i","t","",1.5,"c","u"])", 1.5},
  };
  for (const auto& c : cases) {
    auto video = video_info_from_value(nlohmann::json::parse(c.json));
    ASSERT_TRUE(video) << c.json << ": " << video.error();
    EXPECT_EQ(*video, (VideoInfo{.id = "i",
                                 .title = "t",
                                 .thumbnail = "",
                                 .duration = c.duration,
                                 .channel = "c",
                                 .webpage_url = "u"}))
        << c.json;
  }
}

TEST(VideoInfoRecord, ArgumentErrors) {
  struct Case {
    const char* json;
    const char* error;
  };
  // For {} only `id` is named, the first field in declared order. A numeric string such as "212"
  // is not taken as a number, and null is not taken for a string field. Arrays of 5 or 7 elements
  // fail with their length, and bare scalars fail with their own type.
  const Case cases[] = {
      {R"({"id":"i","thumbnail":"","channel":"c","webpage_url":"u"})", "missing field `title`"},
      {R"({})", "missing field `id`"},
      {R"({"id":"i","title":"t","thumbnail":"","duration":"212","channel":"c","webpage_url":"u"})",
       R"(invalid type: string "212", expected f64)"},
      {R"({"id":"i","title":null,"thumbnail":"","channel":"c","webpage_url":"u"})",
       "invalid type: null, expected a string"},
      {R"(["i","t","",null,"c"])", "invalid length 5, expected struct VideoInfo with 6 elements"},
      {R"(["i","t","",null,"c","u","x"])", "invalid length 7, expected fewer elements in array"},
      {R"("https://x")", R"(invalid type: string "https://x", expected struct VideoInfo)"},
      {R"(42)", "invalid type: integer `42`, expected struct VideoInfo"},
  };
  for (const auto& c : cases) {
    auto video = video_info_from_value(nlohmann::json::parse(c.json));
    ASSERT_FALSE(video) << c.json;
    EXPECT_EQ(video.error(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace vorin
