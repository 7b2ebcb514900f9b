/*
 * Table-driven tests of the text helpers: lossy UTF-8 decoding with a validity check, trimming of
 * Unicode white space, full lowercasing that ignores the ICU default locale, whole-word search,
 * and the OS error message format. Every parameterized suite names its rows by their `name` field
 * through PrintTo and CaseName, so a failure shows which row broke.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <ostream>
#include <string>

#include "platform/files.hpp"
#include "support/case_name.hpp"

namespace vorin::platform {
namespace {

using test::CaseName;
using test::PrintTo;

// A row's count of R is the count of maximal invalid subparts, not of bad bytes: "truncated_three"
// has two bad bytes and one R, while "overlong_c0" has two bad bytes and two R.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
  bool valid;
};

// Makes gtest print a row by its name instead of dumping its raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class DecodeLossy : public ::testing::TestWithParam<DecodeCase> {};

// Both functions see the same bytes; in every row, valid is true exactly where the expected text
// is the input unchanged.
TEST_P(DecodeLossy, ReplacesEachMaximalSubpart) {
  const auto& c = GetParam();
  EXPECT_EQ(decode_lossy(c.bytes), c.text);
  EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
}

// "ascii_with_nul" is built with an explicit length so the NUL stays inside the string rather than
// ending it. "truncated_then_valid" shows that a sequence cut short by a new lead byte costs one R
// and the sequence after it is kept whole. "bad_second_byte_kept" shows that the byte which breaks
// a sequence is decoded on its own and not swallowed.
INSTANTIATE_TEST_SUITE_P(
    Text, DecodeLossy,
    ::testing::Values(
        DecodeCase{"empty", "", "", true},
        DecodeCase{"ascii_with_nul", std::string("a\0b", 3), std::string("a\0b", 3), true},
        DecodeCase{"multibyte", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E",
                   "h\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", true},
        DecodeCase{"lone_continuation", "a\x80z", "a" + R + "z", false},
        DecodeCase{"overlong_c0", "\xC0\x80", R + R, false},
        DecodeCase{"overlong_c1", "\xC1\xBF", R + R, false},
        DecodeCase{"overlong_e0", "\xE0\x80\x80", R + R + R, false},
        DecodeCase{"overlong_e0_9f", "\xE0\x9F\xBF", R + R + R, false},
        DecodeCase{"overlong_f0", "\xF0\x80\x80\x80", R + R + R + R, false},
        DecodeCase{"overlong_f0_8f", "\xF0\x8F\xBF\xBF", R + R + R + R, false},
        DecodeCase{"surrogate_high", "\xED\xA0\x80", R + R + R, false},
        DecodeCase{"surrogate_low", "\xED\xBF\xBF", R + R + R, false},
        DecodeCase{"last_before_surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF", true},
        DecodeCase{"highest_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", true},
        DecodeCase{"above_10ffff", "\xF4\x90\x80\x80", R + R + R + R, false},
        DecodeCase{"lead_f5", "\xF5\x80\x80\x80", R + R + R + R, false},
        DecodeCase{"lead_ff", "\xFF", R, false},
        DecodeCase{"truncated_three", "\xE2\x82", R, false},
        DecodeCase{"truncated_four", "x\xF0\x9F\x98", "x" + R, false},
        DecodeCase{"truncated_then_valid", "\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC", false},
        DecodeCase{"bad_second_byte_kept", "\xE2\x41", R + "A", false},
        // The worked example of the Unicode standard (U+FFFD substitution of maximal subparts).
        DecodeCase{"unicode_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                   "a" + R + R + R + "b" + R + "c" + R + R + "d", false}),
    CaseName());

struct TextCase {
  const char* name;
  std::string input;
  std::string output;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TrimText : public ::testing::TestWithParam<TextCase> {};

// Only the leading and trailing runs go: "inner_kept" keeps both double blanks, and an input of
// nothing but white space becomes empty.
TEST_P(TrimText, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_text(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Text, TrimText,
    ::testing::Values(TextCase{"empty", "", ""}, TextCase{"only_blanks", " \t\r\n ", ""},
                      TextCase{"ascii", " \t2025.01.15\r\n", "2025.01.15"},
                      TextCase{"inner_kept", "  a  b  ", "a  b"},
                      TextCase{"nbsp_ideographic", "\xC2\xA0x\xE3\x80\x80", "x"},
                      TextCase{"line_separator_nel", "\xE2\x80\xA8x\xC2\x85", "x"},
                      TextCase{"vertical_tab_form_feed", "\v\fx\v\f", "x"},
                      // Zero width space is not White_Space.
                      TextCase{"zero_width_space_stays", "\xE2\x80\x8Bx ", "\xE2\x80\x8Bx"},
                      TextCase{"non_ascii_content", " \xC4\x90\xE1\xBA\xB7ng ",
                               "\xC4\x90\xE1\xBA\xB7ng"}),
    CaseName());

class LowercaseText : public ::testing::TestWithParam<TextCase> {};

TEST_P(LowercaseText, LowerCasesFullUnicode) {
  EXPECT_EQ(lowercase_text(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Text, LowercaseText,
    ::testing::Values(
        TextCase{"ascii", "HTTPS://YouTube.COM/Watch?v=AbC", "https://youtube.com/watch?v=abc"},
        TextCase{"vietnamese", "\xC4\x90\xE1\xBA\xB6NG", "\xC4\x91\xE1\xBA\xB7ng"},
        // Dotted capital I lowers to i plus a combining dot above outside Turkish.
        TextCase{"dotted_capital_i", "\xC4\xB0", "i\xCC\x87"},
        TextCase{"plain_capital_i", "I", "i"},
        // Final sigma at the end of a word.
        TextCase{"greek_final_sigma", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},
        TextCase{"capital_sharp_s", "\xE1\xBA\x9E", "\xC3\x9F"},
        TextCase{"deseret", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}, TextCase{"empty", "", ""}),
    CaseName());

TEST(LowercaseTextTest, IgnoresTheDefaultLocale) {
  std::string saved = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  std::string lower = lowercase_text("I\xC4\xB0");
  uloc_setDefault(saved.c_str(), &status);
  EXPECT_EQ(lower, "ii\xCC\x87");
}

struct WordCase {
  const char* name;
  std::string text;
  bool found;
};

void PrintTo(const WordCase& c, std::ostream* out) { *out << c.name; }

class ContainsWord : public ::testing::TestWithParam<WordCase> {};

// The needle is always "age". A hit counts only when the character on each side is neither a
// letter nor a digit, so a hyphen or punctuation bounds a word and a non-ASCII letter does not.
// The search goes on past a hit inside a word, as "page or age" shows.
TEST_P(ContainsWord, NeedsNoLetterOrDigitAtEitherSide) {
  EXPECT_EQ(contains_word(GetParam().text, "age"), GetParam().found);
}

// The literals are split after the escape because "\xC3" followed directly by "age" would make the
// hex escape take the leading a as well. The lone byte in "broken_utf8_beside" is not a letter, so
// the word still counts.
INSTANTIATE_TEST_SUITE_P(Text, ContainsWord,
                         ::testing::Values(WordCase{"alone", "age", true},
                                           WordCase{"last_word", "your age", true},
                                           WordCase{"hyphen", "age-restricted", true},
                                           WordCase{"punctuation", "(age).", true},
                                           WordCase{"inside_a_word", "webpage", false},
                                           WordCase{"before_letters", "ages", false},
                                           WordCase{"digit_after", "age2", false},
                                           WordCase{"non_ascii_letter_before",
                                                    "\xC3\xA9"
                                                    "age",
                                                    false},
                                           WordCase{"later_occurrence", "page or age", true},
                                           WordCase{"broken_utf8_beside",
                                                    "\xC3"
                                                    "age",
                                                    true},
                                           WordCase{"absent", "", false}),
                         CaseName());

// The expected message is the C library's strerror text followed by "(os error N)". An unknown
// number still yields text, here in the library's "Unknown error" form.
TEST(OsErrorTextTest, StrerrorTextThenTheNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(17), "File exists (os error 17)");
  EXPECT_EQ(os_error_text(21), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

}  // namespace
}  // namespace vorin::platform
