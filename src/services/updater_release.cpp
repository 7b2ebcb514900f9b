#include "services/updater.hpp"

#include "json/strict.hpp"

namespace vorin {

namespace {

const json::RecordSchema<GitHubAsset>& asset_schema() {
  static const auto schema = json::RecordSchema<GitHubAsset>("struct GitHubAsset")
                                 .text("name", &GitHubAsset::name)
                                 .text("browser_download_url", &GitHubAsset::browser_download_url);
  return schema;
}

const json::RecordSchema<GitHubRelease>& release_schema() {
  static const auto schema = json::RecordSchema<GitHubRelease>("struct GitHubRelease")
                                 .text("tag_name", &GitHubRelease::tag_name)
                                 .list("assets", &GitHubRelease::assets, asset_schema());
  return schema;
}

}  // namespace

std::expected<GitHubRelease, std::string> github_release_from_json(std::string_view body) {
  // A release body carries large members this program never reads; skipping them must not
  // use up the nesting allowance.
  return release_schema().read_text(body, {json::SkippedNesting::free});
}

}  // namespace vorin
