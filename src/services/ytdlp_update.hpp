#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.hpp"
#include "services/github_release.hpp"
#include "services/tool_bootstrap.hpp"

namespace vorin {

// The yt-dlp release asset of this machine's architecture, and the checksum list that every
// release publishes beside its assets.
inline const std::string_view kYtdlpAssetName = platform::ytdlp_release_asset();
inline constexpr std::string_view kChecksumsAssetName = "SHA2-256SUMS";

// The installed yt-dlp's own version ("--version", trimmed); a probe still running at `limit`
// is stopped and fails like one that ended with an error.
std::expected<std::string, std::string> current_ytdlp_version(
    std::string_view tools_dir, std::chrono::milliseconds limit = kVersionProbeLimit);

// What update_ytdlp downloads: the program, and the release's checksum list when it has one.
struct YtdlpDownload {
  std::string url;
  std::optional<std::string> checksums_url;
};
std::expected<YtdlpDownload, std::string> find_ytdlp_download_url(const GitHubApi& api);

// Downloads the program into memory, checks it against the release's checksum list, then
// writes it to `destination` and makes it executable. A failed check removes `destination`.
std::expected<void, std::string> download_to_file(const YtdlpDownload& download,
                                                  const std::filesystem::path& destination,
                                                  const std::string& ca_file);

// The SHA-256 that a "SHA2-256SUMS" text lists for `file_name`, as lower-case hex.
std::expected<std::string, std::string> listed_checksum(std::string_view sums,
                                                        std::string_view file_name);

}  // namespace vorin
