#include "services/download/output_template.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/case_name.hpp"

namespace vorin {
namespace {

using test::PrintTo;

// ---- reading a template as yt-dlp does ----

struct PiecesCase {
  std::string text;
  // Each piece: its text, with "()" around a field's.
  std::vector<std::string> pieces;
};

void PrintTo(const PiecesCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }

class TemplatePiecesTable : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(TemplatePiecesTable, SplitsLiteralTextFromFields) {
  std::vector<std::string> shown;
  for (const auto& piece : template_pieces(GetParam().text))
    shown.push_back(piece.is_field ? "(" + piece.text + ")" : piece.text);
  EXPECT_EQ(shown, GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, TemplatePiecesTable,
    ::testing::Values(PiecesCase{"%(title)s.%(ext)s", {"(%(title)s)", ".", "(%(ext)s)"}},
                      PiecesCase{"%(view_count)05d - %(title)-20.5S",
                                 {"(%(view_count)05d)", " - ", "(%(title)-20.5S)"}},
                      PiecesCase{"%(upload_date>%Y/%m)s/x", {"(%(upload_date>%Y/%m)s)", "/x"}},
                      // A doubled percent sign is literal, and so is a field yt-dlp would not take.
                      PiecesCase{"100%%(title)s %(title)z %(title).s",
                                 {"100%%(title)s %(title)z %(title).s"}},
                      PiecesCase{"%%%(id)s", {"%%", "(%(id)s)"}},
                      // "l" is a length modifier before a type, and a type of its own at the end.
                      PiecesCase{"%(tags)ls%(tags)l", {"(%(tags)ls)", "(%(tags)l)"}},
                      PiecesCase{"%(title", {"%(title"}}));

// ---- reading a field's key as yt-dlp does ----

struct KeyCase {
  std::string name;
  std::string key;
  FieldKey read;
};

class FieldKeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FieldKeyTable, ReadsAlternatesReplacementAndDefault) {
  EXPECT_EQ(read_field_key(GetParam().key), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FieldKeyTable,
    ::testing::Values(
        KeyCase{"Plain", "title", {{"title"}, std::nullopt, std::nullopt}},
        KeyCase{"Alternates",
                "artist,uploader|No one",
                {{"artist", "uploader"}, std::nullopt, "No one"}},
        // A default holds anything, a replacement anything but "|".
        KeyCase{"Replacement", "a,b&x,y|c,d|e", {{"a", "b"}, "x,y", "c,d|e"}},
        KeyCase{"EmptyDefault", "title|", {{"title"}, std::nullopt, ""}},
        // Traversal, slices and arithmetic belong to the alternate.
        KeyCase{"Traversal",
                "formats.0.format_id,title.0:5,view_count-1000+like_count",
                {{"formats.0.format_id", "title.0:5", "view_count-1000+like_count"},
                 std::nullopt,
                 std::nullopt}},
        // A "strftime" format runs to the next alternate; an escaped comma is part of it.
        KeyCase{"TimeFormat",
                R"(upload_date>%Y\,%m,epoch>%Y|never)",
                {{R"(upload_date>%Y\,%m)", "epoch>%Y"}, std::nullopt, "never"}},
        KeyCase{"TimeFormatReplaced",
                "upload_date>%Y&dated,or not",
                {{"upload_date>%Y"}, "dated,or not", std::nullopt}},
        // Braces pick several members; a slice may be followed by a term ("-2x" below).
        KeyCase{"BracesSlicesTerms",
                "formats.{format_id,height.0}.0,tags.1:-2x,-view_count+1.5|x",
                {{"formats.{format_id,height.0}.0", "tags.1:-2x", "-view_count+1.5"},
                 std::nullopt,
                 "x"}},
        // What yt-dlp cannot read has no value: only its default.
        KeyCase{"Unreadable", "title%s", {}},
        KeyCase{"UnclosedBrace", "formats.{format_id,height|x", {}},
        KeyCase{"Parenthesis", "a,b)c", {}}),
    test::CaseName());

// ---- fitting the names ----

// The room that the steps give the fields of each path component, in order.
std::vector<std::size_t> rooms(const FittedTemplate& fitted) {
  std::vector<std::size_t> found;
  const std::string fits = "video:%(vorin_all_";
  for (const std::string& argument : fitted.arguments) {
    if (!argument.starts_with(fits)) continue;
    std::size_t dot = argument.find(").");
    if (dot != std::string::npos && argument.find("B/", dot) != std::string::npos)
      found.push_back(std::stoul(argument.substr(dot + 2)));
  }
  return found;
}

struct FitCase {
  std::string name;
  std::string filename_template;
  std::string output_template;
  std::vector<std::size_t> rooms;
};

class FitTable : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTable, GivesEveryComponentItsRoom) {
  const FitCase& c = GetParam();
  FittedTemplate fitted = fit_output_template(c.filename_template).value();
  EXPECT_EQ(fitted.output_template, c.output_template);
  EXPECT_EQ(rooms(fitted), c.rooms);
  for (std::size_t i = 0; i < fitted.arguments.size(); i += 2)
    EXPECT_THAT(fitted.arguments[i], ::testing::AnyOf("--parse-metadata", "--autonumber-start"));
}

const std::string kOne = "%(vorin_keep_1,vorin_cut_1|)s";
const std::string kTwo = "%(vorin_keep_2,vorin_cut_2|)s";
const std::string kThree = "%(vorin_keep_3,vorin_cut_3|)s";
// What yt-dlp's temporary names and an extension leave of a file name.
constexpr std::size_t kFileRoom = kNameMax - kTemporaryRoom - kExtensionRoom - 1;

INSTANTIATE_TEST_SUITE_P(
    Templates, FitTable,
    ::testing::Values(
        FitCase{"Default", "%(title)s.%(ext)s", kOne + ".%(ext)s", {kFileRoom}},
        // A folder's fields have a whole name's room: no temporary name extends a folder.
        FitCase{"FieldFolder",
                "%(uploader)s/%(title)s.%(ext)s",
                kOne + "/" + kTwo + ".%(ext)s",
                {kNameMax, kFileRoom}},
        FitCase{"Folders",
                "/x/%(uploader)s - %(upload_date>%Y/%m)s/sub/%(title)s.%(ext)s",
                "/x/" + kOne + " - " + kTwo + "/sub/" + kThree + ".%(ext)s",
                {kNameMax - 3, kFileRoom}},
        // Literal text takes its bytes ("%%" one, "é" two); every conversion is a field to cut.
        FitCase{"Several",
                "100%% é %(uploader)U - %(view_count)05d [%(id)j].%(ext)s",
                "100%% é " + kOne + " - " + kTwo + " [" + kThree + "].%(ext)s",
                {kFileRoom - 14}},
        FitCase{"NoRoom", std::string(300, 'x') + "%(title)s", std::string(300, 'x') + kOne, {0}}),
    test::CaseName());

TEST(FitOutputTemplate, CountersAndDurationsAreTakenAsTheNameHoldsThem) {
  FittedTemplate counted = fit_output_template("%(autonumber+1)s %(title)s.%(ext)s").value();
  // The steps run before yt-dlp counts the download it names.
  EXPECT_THAT(counted.arguments,
              ::testing::IsSupersetOf({std::string("--autonumber-start"), std::string("2")}));
  EXPECT_EQ(fit_output_template("%(playlist_autonumber)s")->arguments[0], "--parse-metadata");

  FittedTemplate timed = fit_output_template("%(duration_string,title)s.%(ext)s").value();
  EXPECT_THAT(timed.arguments,
              ::testing::Contains(::testing::HasSubstr("%(vorin_duration_string|)s")));
  EXPECT_THAT(timed.arguments, ::testing::Not(::testing::Contains(::testing::HasSubstr(
                                   "%(duration_string|)s:^(?:(?P<vorin_has"))));
}

TEST(FitOutputTemplate, ANameWithoutFieldsIsLeftAsItIs) {
  for (const char* text : {"clip.%(ext)s", "sub/clip.%(ext)s", "100% off.%(ext)s", ""}) {
    FittedTemplate fitted = fit_output_template(text).value();
    EXPECT_EQ(fitted.output_template, text);
    EXPECT_TRUE(fitted.arguments.empty()) << text;
  }
}

// ---- templates of any size ----

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Runs `work` to its end on a thread with a stack of `bytes`.
void on_small_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  auto run = [](void* task) -> void* {
    (*static_cast<const std::function<void()>*>(task))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(FitOutputTemplate, A64KiBKeyIsReadInLittleStackAndRefusedWithAClearText) {
  // 64 KiB of alternates and a default: far more than a reader that recurses over the key could
  // take in this stack.
  const std::string key = repeated("artist,", 9400) + "title.{a,b}.0:-1|" + repeated("d", 2000);
  ASSERT_GT(key.size(), 64u * 1024);
  FieldKey read;
  std::vector<TemplatePiece> pieces;
  std::optional<std::expected<FittedTemplate, std::string>> fitted;
  on_small_stack(256 * 1024, [&] {
    read = read_field_key(key);
    pieces = template_pieces("%(" + key + ")s.%(ext)s");
    fitted = fit_output_template("%(" + key + ")s.%(ext)s");
  });
  ASSERT_EQ(read.alternates.size(), 9401u);
  EXPECT_EQ(read.alternates.back(), "title.{a,b}.0:-1");
  EXPECT_EQ(read.fallback, repeated("d", 2000));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].key, key);
  ASSERT_TRUE(fitted.has_value());
  ASSERT_FALSE(fitted->has_value());
  EXPECT_EQ(fitted->error(), kTemplateTooLong);
}

// The bytes that yt-dlp is handed for a fitted template: its own and its options'.
std::size_t handed(const FittedTemplate& fitted) {
  std::size_t bytes = fitted.output_template.size() + 1;
  for (const std::string& argument : fitted.arguments) bytes += argument.size() + 1;
  return bytes;
}

TEST(FitOutputTemplate, WhatIsHandedToYtdlpStaysWithinItsBoundOrIsRefused) {
  // Many fields, many alternates each with a long default, many folders, one long key: each
  // fits while it is of a size people write, and is refused once it would outgrow the bound.
  struct Shape {
    std::string name;
    std::function<std::string(std::size_t)> make;
  };
  const Shape shapes[] = {
      {"Fields", [](std::size_t n) { return repeated("%(title)s ", n) + ".%(ext)s"; }},
      {"Durations",
       [](std::size_t n) { return repeated("%(duration_string)s ", n) + "%(autonumber)s"; }},
      {"Alternates",
       [](std::size_t n) {
         return "%(" + repeated("artist,", n) + "title|" + repeated("d", n) + ")x";
       }},
      {"Folders", [](std::size_t n) { return repeated("%(uploader)s/", n) + "%(title)s.%(ext)s"; }},
      {"Key", [](std::size_t n) { return "%(" + repeated("a", 100 * n) + ")s"; }},
      {"Literal", [](std::size_t n) { return repeated("x", 1000 * n); }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    auto small = fit_output_template(shape.make(8));
    ASSERT_TRUE(small.has_value());
    EXPECT_LE(handed(*small), kFittedMax);
    bool refused = false;
    for (std::size_t n = 16; n <= 4096 && !refused; n *= 2) {
      auto fitted = fit_output_template(shape.make(n));
      refused = !fitted.has_value();
      if (fitted) {
        EXPECT_LE(handed(*fitted), kFittedMax) << n;
      } else {
        EXPECT_EQ(fitted.error(), kTemplateTooLong);
      }
    }
    EXPECT_TRUE(refused);
  }
}

}  // namespace
}  // namespace vorin
