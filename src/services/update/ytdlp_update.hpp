#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.hpp"
#include "services/tool_bootstrap.hpp"
#include "services/update/github_release.hpp"

namespace vorin {

// The yt-dlp release asset of this machine's architecture, and the checksum list that every
// release publishes beside its assets.
inline const std::string_view kYtdlpAssetName = platform::ytdlp_release_asset();
inline constexpr std::string_view kChecksumsAssetName = "SHA2-256SUMS";

// Asked of the program itself rather than of tools.json, which an outside change can leave
// stale; a probe still running at `limit` is stopped and fails like one that ended in error.
[[nodiscard]] std::expected<std::string, std::string> current_ytdlp_version(
    const std::filesystem::path& tools_dir, std::chrono::milliseconds limit = kVersionProbeLimit);

// yt-dlp's versions are its release dates, "YYYY.MM.DD", with ".N" for a further release of the
// same day. Succeeds when `tag` reads as such a version and is newer than `installed`, or when
// `installed` does not read as one; otherwise says why the release is no step forward.
[[nodiscard]] std::expected<void, std::string> ytdlp_release_is_newer(std::string_view tag,
                                                                      std::string_view installed);

// What update_ytdlp downloads: the program, and the release's checksum list when it has one.
struct YtdlpDownload {
  std::string tag;  // the release's tag, trimmed
  std::string url;
  std::optional<std::string> checksums_url;
};
[[nodiscard]] std::expected<YtdlpDownload, std::string> find_ytdlp_download_url(
    const GitHubApi& api);

// Reads the release's checksum list, then downloads the program into memory, checks it
// against the list, writes it to `destination` and makes it executable. A failed check or
// write removes `destination`. The requests trust and limit as `api` does; with an HTTPS API,
// an address of the release that is not HTTPS is refused before any request.
[[nodiscard]] std::expected<void, std::string> download_to_file(
    const YtdlpDownload& download, const std::filesystem::path& destination, const GitHubApi& api);

// The SHA-256 that a "SHA2-256SUMS" text lists for `file_name`, as lower-case hex; a list
// with two different sums for it is refused.
[[nodiscard]] std::expected<std::string, std::string> listed_checksum(std::string_view sums,
                                                                      std::string_view file_name);

}  // namespace vorin
