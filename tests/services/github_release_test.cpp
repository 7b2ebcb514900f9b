#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/update/ytdlp_update.hpp"
#include "support/case_name.hpp"
#include "support/http_test_server.hpp"

namespace vorin {
namespace {

using test::PrintTo;

using test::read_file;

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"k":)";
  text += "0";
  return text + std::string(depth, '}');
}

std::vector<std::string> names(const GitHubRelease& release) {
  std::vector<std::string> out;
  for (const auto& asset : release.assets) out.push_back(asset.name);
  return out;
}

TEST(GitHubReleaseReader, ReadsARealisticBodyWithEveryAssetInOrder) {
  auto release = github_release_from_json(read_file(VORIN_FIXTURES "/updater/latest_release.json"));
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->tag_name, "2030.01.02");
  EXPECT_EQ(names(*release),
            (std::vector<std::string>{"SHA2-256SUMS", "yt-dlp.exe", "yt-dlp_linux"}));
  EXPECT_EQ(release->assets[2].browser_download_url,
            "https://example.test/yt-dlp/yt-dlp/releases/download/2030.01.02/yt-dlp_linux");
}

struct Accepted {
  const char* name;
  std::string body;
  std::string tag;
  std::vector<std::string> assets;
};

class AcceptedBodies : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedBodies, Read) {
  const Accepted& c = GetParam();
  auto release = github_release_from_json(c.body);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->tag_name, c.tag);
  EXPECT_EQ(names(*release), c.assets);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedBodies,
    ::testing::Values(
        Accepted{"empty_assets", R"({"tag_name":"v1","assets":[]})", "v1", {}},
        Accepted{"members_in_any_order",
                 R"({"assets":[{"browser_download_url":"u","name":"a"}],"tag_name":" t "})",
                 " t ",
                 {"a"}},
        Accepted{"key_differing_in_case_is_skipped",
                 R"({"Tag_Name":1,"tag_name":"t","assets":[]})",
                 "t",
                 {}},
        Accepted{
            "other_key_twice_is_fine", R"({"x":1,"tag_name":"t","x":[2],"assets":[]})", "t", {}},
        Accepted{"escaped_key_matches", R"({"tag\u005fname":"t","ass\u0065ts":[]})", "t", {}},
        Accepted{"escapes_in_values_are_decoded",
                 R"({"tag_name":"a\"b\\c\u00e9","assets":[]})",
                 "a\"b\\c\xC3\xA9",
                 {}},
        Accepted{"array_form",
                 R"(["t",[{"name":"a","browser_download_url":"u"},["b","v"]]])",
                 "t",
                 {"a", "b"}},
        Accepted{"deeply_nested_skipped_value",
                 R"({"deep":)" + nested_arrays(5000) + R"(,"tag_name":"t","assets":[]})",
                 "t",
                 {}},
        Accepted{"skipped_object_nested_hundreds_deep",
                 R"({"tag_name":"t","assets":[{"name":"a","x":)" + nested_objects(300) +
                     R"(,"browser_download_url":"u"}]})",
                 "t",
                 {"a"}},
        Accepted{"white_space_around", " \t\r\n{\"tag_name\":\"t\",\"assets\":[]} \n\t", "t", {}}),
    test::CaseName());

struct Refused {
  const char* name;
  std::string body;
  // A part of the reader's cause, to show that the body fails for the right reason.
  std::string cause;
};

class RefusedBodies : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedBodies, Fail) {
  const Refused& c = GetParam();
  auto release = github_release_from_json(c.body);
  ASSERT_FALSE(release) << "read tag " << release->tag_name;
  EXPECT_NE(release.error().find(c.cause), std::string::npos) << release.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBodies,
    ::testing::Values(
        Refused{"assets_null", R"({"tag_name":"t","assets":null})", "invalid type: null"},
        Refused{"tag_null", R"({"tag_name":null,"assets":[]})", "invalid type: null"},
        Refused{"tag_number", R"({"tag_name":5,"assets":[]})", "invalid type: integer `5`"},
        Refused{"no_assets", R"({"tag_name":"t"})", "missing field `assets`"},
        Refused{"no_tag", R"({"assets":[]})", "missing field `tag_name`"},
        Refused{"neither_key_names_the_first", R"({})", "missing field `tag_name`"},
        Refused{"only_other_case_of_tag", R"({"Tag_Name":"t","assets":[]})",
                "missing field `tag_name`"},
        Refused{"tag_twice_with_the_same_text", R"({"tag_name":"t","assets":[],"tag_name":"t"})",
                "duplicate field `tag_name`"},
        Refused{"asset_key_twice",
                R"({"tag_name":"t","assets":[{"name":"a","name":"a","browser_download_url":"u"}]})",
                "duplicate field `name`"},
        Refused{"array_form_with_one_element", R"(["t"])", "invalid length 1"},
        Refused{"array_form_with_three_elements", R"(["t",[],1])", ""},
        Refused{"array_form_trailing_comma", R"(["t",[],])", ""},
        Refused{"url_a_number",
                R"({"tag_name":"t","assets":[{"name":"a","browser_download_url":7}]})",
                "invalid type: integer `7`"},
        Refused{"release_a_string", R"("t")", "struct GitHubRelease"},
        Refused{"asset_a_string", R"({"tag_name":"t","assets":["a"]})", "struct GitHubAsset"},
        Refused{"malformed_skipped_value_missing_comma",
                R"({"x":[1 2],"tag_name":"t","assets":[]})", ""},
        Refused{"malformed_skipped_value_unclosed_string",
                R"({"x":"abc,"tag_name":"t","assets":[]})", ""},
        Refused{"second_value_after", R"({"tag_name":"t","assets":[]} {})", "trailing characters"},
        Refused{"stray_character_after", R"({"tag_name":"t","assets":[]}x)", "trailing characters"},
        Refused{"byte_order_mark", "\xEF\xBB\xBF{\"tag_name\":\"t\",\"assets\":[]}", ""},
        Refused{"empty", "", ""}, Refused{"white_space_only", " \n", ""},
        Refused{"trailing_comma_in_object", R"({"tag_name":"t","assets":[],})", ""},
        Refused{"comment", R"({"tag_name":"t",/*c*/"assets":[]})", ""},
        Refused{"control_character_in_string", "{\"tag_name\":\"a\tb\",\"assets\":[]}", ""},
        Refused{"bad_escape", R"({"tag_name":"\q","assets":[]})", ""}),
    test::CaseName());

}  // namespace
}  // namespace vorin
