/*
 * Fetches the newest yt-dlp release record from the GitHub REST API and reads it into a
 * GitHubRelease. fetch_latest_release builds its request through github_request, adds the JSON
 * Accept header and the JSON body bound, and calls http_get. It sorts each failure kind into one
 * of three user texts, then reads the body with the release schema, which reads each asset through
 * the asset schema. Both schemas are built once, on first use, and every later read shares them.
 */
#include "services/update/github_release.hpp"

#include <fmt/format.h>

#include "json/strict.hpp"
#include "model/user_texts.hpp"
#include "services/http_client.hpp"

namespace vorin {

namespace {

// A function-local static: it is built on the first call and handed out by reference after that,
// so each release read reuses the same schema.
const json::RecordSchema<GitHubAsset>& asset_schema() {
  static const auto schema = json::RecordSchema<GitHubAsset>("struct GitHubAsset")
                                 .text("name", &GitHubAsset::name)
                                 .text("browser_download_url", &GitHubAsset::browser_download_url);
  return schema;
}

// Only tag_name and the assets list are read. Each list element goes through asset_schema, so an
// asset also needs its name and its download URL as text.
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

// Both values come from the build settings. The limits and bounds keep their default values.
GitHubApi default_github_api() {
  GitHubApi api;
  api.base_url = VORIN_GITHUB_API;
  api.ca_file = VORIN_GITHUB_CA_FILE;
  return api;
}

// The header list is replaced, not added to, so the User-Agent is its only header. Callers add
// their own headers afterwards, as fetch_latest_release does.
HttpGet github_request(std::string url, const GitHubApi& api, const HttpLimits& limits) {
  HttpGet request;
  request.url = std::move(url);
  request.headers = {{"User-Agent", std::string(kUpdaterUserAgent)}};
  request.ca_file = api.ca_file;
  request.limits = limits;
  return request;
}

std::expected<GitHubRelease, std::string> fetch_latest_release(const GitHubApi& api) {
  HttpGet request =
      github_request(api.base_url + std::string(kLatestReleasePath), api, api.limits.answer);
  request.headers.emplace_back("Accept", "application/vnd.github+json");
  request.max_body = api.bounds.json;
  auto response = http_get(request);
  if (!response) {
    const HttpFailure& failure = response.error();
    // A refused status becomes the API-error text. A body failure or an oversized body becomes the
    // parse text. Every other kind, such as a failed connection, becomes the cannot-call text.
    switch (failure.kind) {
      case HttpFailure::Kind::status:
        return std::unexpected(fmt::format(kGithubApiError, failure.description()));
      case HttpFailure::Kind::body:
      case HttpFailure::Kind::too_large:
        return std::unexpected(fmt::format(kCannotParseGithubResponse, failure.description()));
      default:
        return std::unexpected(fmt::format(kCannotCallGithubApi, failure.description()));
    }
  }
  auto release = github_release_from_json(response->body);
  // The reader's cause stays out of the reply.
  if (!release)
    return std::unexpected(
        fmt::format(kCannotParseGithubResponse, decoding_failure(response->url)));
  return release;
}

}  // namespace vorin
