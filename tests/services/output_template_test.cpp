#include "services/output_template.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.hpp"

namespace vorin {
namespace {

using testing::PrintTo;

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

// ---- fitting the names ----

struct FitCase {
  std::string name;
  std::string filename_template;
  std::string output_template;
  // The fields as the first option reads them, their number, the equal share of each and the
  // whole room.
  std::string fields;
  std::size_t count = 0;
  std::size_t share = 0;
  std::size_t room = 0;
};

class FitTable : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTable, CutsOnlyTheFieldsOfTheName) {
  const FitCase& c = GetParam();
  FittedTemplate fitted = fit_output_template(c.filename_template);
  EXPECT_EQ(fitted.output_template, c.output_template);
  ASSERT_EQ(fitted.arguments.size(), 8u);
  for (std::size_t i = 0; i < 8; i += 2) EXPECT_EQ(fitted.arguments[i], "--parse-metadata");
  EXPECT_THAT(fitted.arguments[1], ::testing::StartsWith("video:" + c.fields + ":^"));
  EXPECT_THAT(fitted.arguments[3],
              ::testing::StartsWith("video:%(vorin_field_1)." + std::to_string(c.share) + "B/"));
  // The last cut counts a byte for each separator that can stay: one per field.
  EXPECT_THAT(fitted.arguments[7], ::testing::StartsWith("video:%(vorin_cut)." +
                                                         std::to_string(c.room + c.count) + "B:"));
}

const std::string kOne = "%(vorin_head_1|NA)s%(vorin_rest_1|)s";
const std::string kTwo = "%(vorin_head_2|NA)s%(vorin_rest_2|)s";
const std::string kThree = "%(vorin_head_3|NA)s%(vorin_rest_3|)s";
// What yt-dlp's temporary names and an extension take.
constexpr std::size_t kDefaultRoom = kNameMax - kTemporaryRoom - kExtensionRoom - 1;

INSTANTIATE_TEST_SUITE_P(
    Templates, FitTable,
    ::testing::Values(
        FitCase{"Default", "%(title)s.%(ext)s", kOne + ".%(ext)s", "%(title)S", 1, kDefaultRoom,
                kDefaultRoom},
        // Folders are kept as written, fields and all, and take nothing from the room.
        FitCase{"SubFolder", "sub/%(title)s.%(ext)s", "sub/" + kOne + ".%(ext)s", "%(title)S", 1,
                kDefaultRoom, kDefaultRoom},
        FitCase{"FieldFolder", "/x/%(uploader)s/%(upload_date>%Y/%m)s/%(title)s.%(ext)s",
                "/x/%(uploader)s/%(upload_date>%Y/%m)s/" + kOne + ".%(ext)s", "%(title)S", 1,
                kDefaultRoom, kDefaultRoom},
        // Literal text takes its bytes, "%%" one; the room is shared out among the fields.
        FitCase{"Several", "%(uploader)s - %(title)s [%(id)s].%(ext)s",
                kOne + " - " + kTwo + " [" + kThree + "].%(ext)s", "%(uploader)S/%(title)S/%(id)S",
                3, (kDefaultRoom - 6) / 3, kDefaultRoom - 6},
        // A field's own default is what an empty value gives.
        FitCase{"OwnDefault", "%(artist|No one)s - %(title)s.%(ext)s",
                "%(vorin_head_1|No one)s%(vorin_rest_1|)s - " + kTwo + ".%(ext)s",
                "%(artist|No one)S/%(title)S", 2, (kDefaultRoom - 3) / 2, kDefaultRoom - 3},
        FitCase{"Percent", "100%% é %(title)s.%(ext)s", "100%% é " + kOne + ".%(ext)s", "%(title)S",
                1, kDefaultRoom - 8, kDefaultRoom - 8},
        // Numbers and padded counters stay as written, with room of their own.
        FitCase{"Kept", "%(autonumber)s %(view_count)05d %(title).50s.%(ext)s",
                "%(autonumber)s %(view_count)05d " + kOne + ".%(ext)s", "%(title).50S", 1,
                kDefaultRoom - 2 - 2 * kKeptFieldRoom, kDefaultRoom - 2 - 2 * kKeptFieldRoom},
        // "#" asks "S" for restricted names, so it is left out for "s"; a colon is escaped,
        // since the option's first bare one ends its template.
        FitCase{"Flags", "%(title)#-5s %(duration>%H:%M)#S.%(ext)s", kOne + " " + kTwo + ".%(ext)s",
                "%(title)-5S/%(duration>%H\\:%M)#S", 2, (kDefaultRoom - 1) / 2, kDefaultRoom - 1},
        // Literal text longer than a name leaves no room: the fields are emptied.
        FitCase{"NoRoom", std::string(300, 'x') + "%(title)s", std::string(300, 'x') + kOne,
                "%(title)S", 1, 0, 0}),
    testing::CaseName());

TEST(FitOutputTemplate, ANameWithoutFieldsIsLeftAsItIs) {
  for (const char* text : {"clip.%(ext)s", "%(title)s/clip.%(ext)s", "%(id)d.%(ext)s", ""}) {
    FittedTemplate fitted = fit_output_template(text);
    EXPECT_EQ(fitted.output_template, text);
    EXPECT_TRUE(fitted.arguments.empty()) << text;
  }
}

}  // namespace
}  // namespace vorin
