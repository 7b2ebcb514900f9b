/*
 * Checks judge_media, which sorts a downloaded file into whole, broken or other_length from the
 * facts read of it, its format and the length it should have. It also checks
 * unfinished_mp3_header, which spots an MP3 whose Xing tag still counts no frame. The verdicts
 * come from one parameterized table whose rows are named by CaseName, and the header bytes are
 * built by mp3_head.
 */
#include "services/download/media_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/case_name.hpp"

namespace vorin {
namespace {

using test::PrintTo;

// One row: a name that becomes the test's name, the facts read from the file, its format, the
// length it should have (nullopt when there is nothing to compare) and the verdict expected.
struct JudgeCase {
  std::string name;
  MediaFacts facts;
  std::string format;
  std::optional<double> expected;
  MediaVerdict verdict;
};

// sound and film differ only in the third flag, which the rows treat as whether a picture is
// there; the two numbers are the stated and the read length in seconds.
MediaFacts sound(double stated, double read) { return {true, true, false, stated, read}; }
MediaFacts film(double stated, double read) { return {true, true, true, stated, read}; }

class JudgeTable : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTable, TellsWholeFromBrokenAndFromAnotherLength) {
  const JudgeCase& c = GetParam();
  EXPECT_EQ(judge_media(c.facts, c.format, c.expected), c.verdict);
}

// The length rows pin the allowance: with 30 s expected, 32 is whole and 32.5 is other_length;
// with 600 s expected, 612 (two percent) is whole and 613 is other_length.
INSTANTIATE_TEST_SUITE_P(
    Files, JudgeTable,
    ::testing::Values(
        JudgeCase{"Mp3Whole", sound(600.05, 600.06), "mp3", 600.0, MediaVerdict::whole},
        JudgeCase{"NoLengthToCompare", sound(12, 12), "m4a", std::nullopt, MediaVerdict::whole},
        JudgeCase{"TwoSecondsOff", sound(32, 32), "mp3", 30.0, MediaVerdict::whole},
        JudgeCase{"MoreThanTwoSecondsOff", sound(32.5, 32.5), "mp3", 30.0,
                  MediaVerdict::other_length},
        JudgeCase{"TwoPercentOfALongOne", sound(612, 612), "mp3", 600.0, MediaVerdict::whole},
        JudgeCase{"MoreThanTwoPercent", sound(613, 613), "mp3", 600.0, MediaVerdict::other_length},
        JudgeCase{"ShorterVideo", film(20, 20), "mp4", 600.0, MediaVerdict::other_length},
        JudgeCase{"Empty", MediaFacts{}, "mp3", 600.0, MediaVerdict::broken},
        JudgeCase{"NoSound", MediaFacts{true, false, true, 600, std::nullopt}, "mp4", 600.0,
                  MediaVerdict::broken},
        JudgeCase{"Mp4WithoutPicture", sound(600, 600), "mp4", 600.0, MediaVerdict::broken},
        JudgeCase{"WebmIsVideoToo", sound(600, 600), "webm", 600.0, MediaVerdict::broken},
        JudgeCase{"NoPacketRead", MediaFacts{true, true, false, 600, std::nullopt}, "mp3",
                  std::nullopt, MediaVerdict::broken},
        // Cut after it was written: the header still claims the whole length.
        JudgeCase{"CutBelowItsOwnHeader", sound(600, 300), "mp3", std::nullopt,
                  MediaVerdict::broken},
        JudgeCase{"CutOfThisLength", film(600, 300), "mp4", 600.0, MediaVerdict::broken},
        // Stopped while it was written: the length it states is guessed from what is there.
        JudgeCase{"EncoderStopped", MediaFacts{true, true, false, 37.7, 39.4, true}, "mp3",
                  std::nullopt, MediaVerdict::broken}),
    test::CaseName());

// The start of an MP3 as ffmpeg writes it: an ID3 tag of `tag_bytes`, a frame header, the side
// information of a mono frame and a Xing tag with `flags` and `frames`.
std::string mp3_head(std::size_t tag_bytes, std::uint32_t flags, std::uint32_t frames) {
  // Writes a value as four bytes, most significant first, as the Xing fields hold them.
  auto be32 = [](std::uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
  };
  std::string head = "ID3";
  // The last two bytes split the tag size into seven-bit groups, so 300 gives 2 and 44 (2 * 128 +
  // 44) and 35 gives 0 and 35.
  head += std::string{'\x04',
                      '\x00',
                      '\x00',
                      '\x00',
                      '\x00',
                      static_cast<char>(tag_bytes >> 7),
                      static_cast<char>(tag_bytes & 0x7F)};
  head += std::string(tag_bytes, 'T');
  // Seventeen zero bytes of side information sit between the four-byte frame header and the Xing
  // tag, whose flags and frame count come right after it.
  head += "\xFF\xFB\x90\xC4" + std::string(17, '\0') + "Xing" + be32(flags) + be32(frames);
  return head + std::string(200, '\0');
}

TEST(UnfinishedMp3Header, IsAXingTagThatCountsNoFrame) {
  // A zero frame count marks the header unfinished, whether the ID3 tag before it takes 35 bytes
  // or 300.
  EXPECT_TRUE(unfinished_mp3_header(mp3_head(35, 0x0F, 0)));
  EXPECT_TRUE(unfinished_mp3_header(mp3_head(300, 0x0F, 0)));
  EXPECT_FALSE(unfinished_mp3_header(mp3_head(35, 0x0F, 22971)));
  // A tag without a frame count says nothing of one.
  EXPECT_FALSE(unfinished_mp3_header(mp3_head(35, 0x0E, 0)));
  // Cutting the 10-byte ID3 header and the 35-byte tag leaves bytes that start at the frame
  // header, and these still count as unfinished.
  EXPECT_TRUE(unfinished_mp3_header(mp3_head(35, 0x0F, 0).substr(10 + 35)));
  EXPECT_FALSE(unfinished_mp3_header(std::string("\0\0\0 ftypisom", 12) + std::string(64, '\0')));
  EXPECT_FALSE(unfinished_mp3_header(""));
  // Fifty bytes end five bytes past the tag, before the Xing fields, so the header is not
  // reported.
  EXPECT_FALSE(unfinished_mp3_header(mp3_head(35, 0x0F, 0).substr(0, 50)));
}

}  // namespace
}  // namespace vorin
