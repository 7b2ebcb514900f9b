#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "services/tool_bootstrap.hpp"

namespace vorin {

// The file replacement in the tools folder: yt-dlp, yt-dlp.tmp, yt-dlp.bak, tools.json.
std::filesystem::path ytdlp_path(const std::filesystem::path& tools_dir);
std::filesystem::path ytdlp_temp_path(const std::filesystem::path& tools_dir);
std::filesystem::path ytdlp_backup_path(const std::filesystem::path& tools_dir);

// What `program --version` prints, trimmed; a program that fails gives its trimmed error
// stream, or its exit code when that stream is empty; one stopped at `limit` says so; one that
// cannot start gives `launch_failure` with the os error in its "{}".
[[nodiscard]] std::expected<std::string, std::string> ytdlp_version(
    const std::filesystem::path& program, std::string_view launch_failure,
    std::chrono::milliseconds limit);
[[nodiscard]] std::expected<std::string, std::string> probe_new_ytdlp(
    const std::filesystem::path& program, std::chrono::milliseconds limit = kVersionProbeLimit);

// A failed install says whether it had already moved yt-dlp to yt-dlp.bak, so that only a
// backup of this install is ever put back.
struct InstallFailure {
  std::string text;
  bool backup_made = false;
};
// Drops a yt-dlp.bak left by an earlier run, moves yt-dlp to yt-dlp.bak, yt-dlp.tmp to yt-dlp,
// then drops the backup. While yt-dlp is there, a folder named yt-dlp.bak fails the install
// before anything moves.
[[nodiscard]] std::expected<void, InstallFailure> install_new_ytdlp(
    const std::filesystem::path& tools_dir);
// Removes yt-dlp.tmp; puts yt-dlp.bak back in place of yt-dlp only when `backup_made`.
[[nodiscard]] std::expected<void, std::string> restore_ytdlp_backup(
    const std::filesystem::path& tools_dir, bool backup_made);
// Replaces tools.json whole, so that a crash never leaves half a record.
[[nodiscard]] std::expected<void, std::string> write_tools_json(
    const std::filesystem::path& tools_dir, std::string_view version);

}  // namespace vorin
