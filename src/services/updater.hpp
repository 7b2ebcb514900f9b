#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorin {

// The yt-dlp release asset of this machine's architecture, and the checksum list that every
// release publishes beside its assets.
#if defined(__aarch64__)
inline constexpr std::string_view kYtdlpAssetName = "yt-dlp_linux_aarch64";
#else
inline constexpr std::string_view kYtdlpAssetName = "yt-dlp_linux";
#endif
inline constexpr std::string_view kChecksumsAssetName = "SHA2-256SUMS";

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
std::expected<GitHubRelease, std::string> github_release_from_json(std::string_view body);

// Where the GitHub REST API is reached. The shipped program uses the build settings; tests pass
// a server on 127.0.0.1.
struct GitHubApi {
  std::string base_url;  // scheme and host, no trailing slash
  std::string ca_file;   // empty: the system's trust store
};
GitHubApi default_github_api();

std::expected<GitHubRelease, std::string> fetch_latest_release(const GitHubApi& api);

// The installed yt-dlp's own version ("--version", trimmed).
std::expected<std::string, std::string> current_ytdlp_version(std::string_view tools_dir);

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

// The file replacement in the tools folder: yt-dlp, yt-dlp.tmp, yt-dlp.bak, tools.json.
std::filesystem::path ytdlp_path(std::string_view tools_dir);
std::filesystem::path ytdlp_temp_path(std::string_view tools_dir);
std::filesystem::path ytdlp_backup_path(std::string_view tools_dir);

std::expected<std::string, std::string> probe_new_ytdlp(const std::filesystem::path& program);
std::expected<void, std::string> install_new_ytdlp(std::string_view tools_dir);
std::expected<void, std::string> restore_ytdlp_backup(std::string_view tools_dir);
std::expected<void, std::string> write_tools_json(std::string_view tools_dir,
                                                  std::string_view version);

}  // namespace vorin
