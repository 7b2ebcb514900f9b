/*
 * Tests parse_semantic_version and compare_precedence. Parsing accepts only the strict
 * major.minor.patch form, with optional pre-release and build parts split at dots, and text()
 * rebuilds the exact input. Precedence is checked over a chain of neighbouring versions in both
 * directions.
 */
#include "services/update/self_update_version.hpp"

#include <gtest/gtest.h>

namespace vorin {
namespace {

TEST(SemanticVersion, ReadsTheStandardFormOnly) {
  auto version = parse_semantic_version("1.20.3-rc.1+build.5");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 1u);
  EXPECT_EQ(version->minor, 20u);
  EXPECT_EQ(version->patch, 3u);
  // Pre-release identifiers stay strings even when numeric, so "1" is kept as text.
  EXPECT_EQ(version->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(version->build, (std::vector<std::string>{"build", "5"}));
  EXPECT_EQ(version->text(), "1.20.3-rc.1+build.5");
  EXPECT_EQ(parse_semantic_version("0.1.1")->text(), "0.1.1");

  // The rejected inputs cover a prefix, too few or too many parts, leading zeros in numeric parts,
  // empty identifiers, a disallowed character, surrounding spaces and a number too large to fit.
  for (const char* bad : {"", "v1.0.0", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1..0", "1.0.0-",
                          "1.0.0-01", "1.0.0-a..b", "1.0.0+", "1.0.0+a_b", " 1.0.0", "1.0.0 ",
                          "-1.0.0", "1.0.x", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  // Leading zeros are fine in build identifiers and in alphanumeric pre-release ones.
  EXPECT_TRUE(parse_semantic_version("1.0.0-0a+001"));
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each one ranks below the next.
  const char* ascending[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",      "1.0.1",        "1.2.0",         "1.10.0",
                             "2.0.0"};
  // Each adjacent pair is checked both ways, so a comparison that answers less in both directions
  // fails.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = *parse_semantic_version(ascending[i]);
    auto higher = *parse_semantic_version(ascending[i + 1]);
    EXPECT_EQ(compare_precedence(lower, higher), std::strong_ordering::less) << ascending[i];
    EXPECT_EQ(compare_precedence(higher, lower), std::strong_ordering::greater) << ascending[i];
  }
  // Build metadata takes no part in precedence, so "+a" and "+b" compare equal.
  EXPECT_EQ(
      compare_precedence(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b")),
      std::strong_ordering::equal);
}

}  // namespace
}  // namespace vorin
