#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "services/http_client.hpp"

namespace vorin {

inline constexpr std::string_view kUpdaterUserAgent = "zirk-vorin-updater";
inline constexpr std::string_view kLatestReleasePath = "/repos/yt-dlp/yt-dlp/releases/latest";

struct GitHubAsset {
  std::string name;
  std::string browser_download_url;
};

struct GitHubRelease {
  std::string tag_name;
  std::vector<GitHubAsset> assets;
};

// The latest-release body: either record form, duplicate record keys refused, other keys skipped
// at any depth, white space only around the value. The error is a cause for nobody's eyes.
[[nodiscard]] std::expected<GitHubRelease, std::string> github_release_from_json(
    std::string_view body);

// Where the GitHub REST API is reached. The shipped program uses the build settings; tests pass
// a server on 127.0.0.1. The release's downloads trust and limit as the API does.
struct GitHubApi {
  std::string base_url;  // scheme and host, no trailing slash
  std::string ca_file;   // empty: the system's trust store
  UpdateLimits limits{};
  BodyBounds bounds{};
};
GitHubApi default_github_api();

// A request to GitHub for `url`: our User-Agent, trusted as `api` says, under `limits`.
HttpGet github_request(std::string url, const GitHubApi& api, const HttpLimits& limits);

[[nodiscard]] std::expected<GitHubRelease, std::string> fetch_latest_release(const GitHubApi& api);

}  // namespace vorin
