#include "services/update/ytdlp_update.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <ranges>

#include "model/user_texts.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "services/http_client.hpp"
#include "services/tool_bootstrap.hpp"
#include "services/update/sodium.hpp"
#include "services/update/ytdlp_replacement.hpp"

namespace vorin {

namespace fs = std::filesystem;

namespace {

using Kind = HttpFailure::Kind;

std::string verification_error(std::string_view what) {
  return fmt::format(kCannotVerifyYtdlp, what);
}

bool is_hex(std::string_view text) {
  for (char c : text) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

[[nodiscard]] std::expected<std::string, std::string> sha256_hex(std::string_view bytes) {
  if (auto started = start_sodium(); !started) return std::unexpected(started.error());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

// The program's checksum as the release lists it, read before the program is downloaded.
[[nodiscard]] std::expected<std::string, std::string> listed_program_checksum(
    const YtdlpDownload& download, const GitHubApi& api) {
  if (!download.checksums_url)
    return std::unexpected(fmt::format("the release has no {} asset", kChecksumsAssetName));
  HttpGet request = github_request(*download.checksums_url, api, api.limits.answer);
  // A list of a few lines: one that does not end is no list.
  request.max_body = api.bounds.json;
  auto sums = http_get(request);
  if (!sums) return std::unexpected(sums.error().description());
  return listed_checksum(sums->body, kYtdlpAssetName);
}

// One number of a version: exactly `width` digits (any number of them when 0), low to high.
std::optional<std::uint64_t> version_field(std::string_view text, std::size_t width,
                                           std::uint64_t low, std::uint64_t high) {
  if (text.empty() || (width != 0 && text.size() != width)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

// Year, month, day and the same-day number (0 when absent); nothing for another form.
std::optional<std::array<std::uint64_t, 4>> read_ytdlp_version(std::string_view text) {
  std::vector<std::string_view> parts;
  for (auto part : std::views::split(text, '.')) parts.emplace_back(part.begin(), part.end());
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
  auto year = version_field(parts[0], 4, 0, 9999);
  auto month = version_field(parts[1], 2, 1, 12);
  auto day = version_field(parts[2], 2, 1, 31);
  auto serial =
      parts.size() == 4 ? version_field(parts[3], 0, 0, kAny) : std::optional<std::uint64_t>(0);
  if (!year || !month || !day || !serial) return std::nullopt;
  return std::array{*year, *month, *day, *serial};
}

// Creation and writing fail with texts of their own, so the file is opened and written in two
// steps rather than with file_write_all.
[[nodiscard]] std::expected<void, std::string> write_temp_file(const fs::path& path,
                                                               std::string_view bytes) {
  auto file = platform::OutputFile::create(path);
  if (!file) return std::unexpected(fmt::format(kCannotCreateTempFile, file.error()));
  auto written = file->write(bytes);
  if (written) written = file->close();
  if (!written) {
    // Half a program must not wait under the name that is probed next.
    (void)file->close();
    (void)platform::file_delete(path);
    return std::unexpected(fmt::format(kCannotWriteTempFile, written.error()));
  }
  return {};
}

// A release read over HTTPS never leads to a download over anything else, whatever addresses
// its record names.
[[nodiscard]] std::expected<void, std::string> refuse_plain_addresses(const YtdlpDownload& download,
                                                                      const GitHubApi& api) {
  if (!is_https_url(api.base_url)) return {};
  auto refusal = [](const std::string& url) {
    return std::unexpected(fmt::format(
        kCannotDownloadYtdlp,
        fmt::format("address is not HTTPS for url ({})", address_without_credentials(url))));
  };
  if (download.checksums_url && !is_https_url(*download.checksums_url))
    return refusal(*download.checksums_url);
  if (!is_https_url(download.url)) return refusal(download.url);
  return {};
}

}  // namespace

std::expected<std::string, std::string> current_ytdlp_version(
    const std::filesystem::path& tools_dir, std::chrono::milliseconds limit) {
  return ytdlp_version(ytdlp_path(tools_dir), "yt-dlp launch error: {}", limit);
}

std::expected<YtdlpDownload, std::string> find_ytdlp_download_url(const GitHubApi& api) {
  auto release = fetch_latest_release(api);
  if (!release) return std::unexpected(release.error());
  YtdlpDownload download;
  download.tag = platform::trim_text(release->tag_name);
  bool found = false;
  for (const auto& asset : release->assets) {
    if (!found && asset.name == kYtdlpAssetName) {
      download.url = asset.browser_download_url;
      found = true;
    }
    if (!download.checksums_url && asset.name == kChecksumsAssetName)
      download.checksums_url = asset.browser_download_url;
  }
  if (!found) return std::unexpected(fmt::format(kAssetNotInRelease, kYtdlpAssetName));
  return download;
}

std::expected<void, std::string> ytdlp_release_is_newer(std::string_view tag,
                                                        std::string_view installed) {
  auto offered = read_ytdlp_version(tag);
  if (!offered) return std::unexpected(fmt::format(kCannotReadReleaseVersion, tag));
  auto current = read_ytdlp_version(installed);
  if (current && *offered <= *current)
    return std::unexpected(fmt::format(kYtdlpAlreadyNewest, installed));
  return {};
}

std::expected<void, std::string> download_to_file(const YtdlpDownload& download,
                                                  const fs::path& destination,
                                                  const GitHubApi& api) {
  // Nothing unverified may stay behind under the name that is probed next.
  auto refuse = [&](std::string_view why) {
    (void)platform::file_delete(destination);
    return std::unexpected(verification_error(why));
  };
  if (auto refused = refuse_plain_addresses(download, api); !refused) return refused;
  // The list first: a release without a usable one costs no download of the program.
  auto listed = listed_program_checksum(download, api);
  if (!listed) return refuse(listed.error());

  HttpGet request = github_request(download.url, api, api.limits.download);
  // The program is held in memory until it has been checked.
  request.max_body = api.bounds.program;
  auto response = http_get(request);
  if (!response) {
    const HttpFailure& failure = response.error();
    switch (failure.kind) {
      case Kind::status:
        return std::unexpected(fmt::format(kDownloadFailed, failure.description()));
      case Kind::body:
        return std::unexpected(fmt::format(kResponseReadError, failure.description()));
      case Kind::too_large:
        return std::unexpected(fmt::format(kDownloadTooLarge, failure.description()));
      default:
        return std::unexpected(fmt::format(kCannotDownloadYtdlp, failure.description()));
    }
  }

  auto actual = sha256_hex(response->body);
  if (!actual) return refuse(actual.error());
  if (*actual != *listed)
    return refuse(
        fmt::format("the SHA-256 of {} does not match {}", kYtdlpAssetName, kChecksumsAssetName));

  if (auto written = write_temp_file(destination, response->body); !written) return written;
  // A new file has no execute bit, and the probe runs it.
  if (auto executable = platform::set_executable(destination); !executable) {
    (void)platform::file_delete(destination);
    return std::unexpected(fmt::format(kCannotWriteTempFile, executable.error()));
  }
  return {};
}

std::expected<std::string, std::string> listed_checksum(std::string_view sums,
                                                        std::string_view file_name) {
  constexpr std::size_t kHexLength = crypto_hash_sha256_BYTES * 2;
  std::optional<std::string> found;
  for (std::string_view line : platform::split_lines(sums)) {
    // A list from another system may end its last line in a carriage return alone.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // "<hex>  <name>" as sha256sum writes it, "<hex> *<name>" in its binary mode.
    if (line.size() < kHexLength + 2 || line[kHexLength] != ' ') continue;
    std::string_view hex = line.substr(0, kHexLength);
    std::string_view name = line.substr(kHexLength + 2);
    char mode = line[kHexLength + 1];
    if ((mode != ' ' && mode != '*') || !is_hex(hex)) continue;
    if (name != file_name) continue;
    std::string sum = platform::ascii_lowercase(hex);
    // A list that names two sums for one file vouches for neither.
    if (found && *found != sum)
      return std::unexpected(
          fmt::format("{} lists two different checksums for {}", kChecksumsAssetName, file_name));
    found = std::move(sum);
  }
  if (!found)
    return std::unexpected(
        fmt::format("{} lists no checksum for {}", kChecksumsAssetName, file_name));
  return *found;
}

}  // namespace vorin
