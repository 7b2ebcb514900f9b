/*
 * Declares the steps that replace the yt-dlp program in the tools folder: paths for the live,
 * temporary and backup copies, a probe of a new program, its installation, a restore from the
 * backup, and a rewrite of tools.json with a version.
 */
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "services/tool_bootstrap.hpp"

namespace vorin {

// The file replacement in the tools folder: yt-dlp, yt-dlp.tmp, yt-dlp.bak, tools.json.
std::filesystem::path ytdlp_path(std::string_view tools_dir);
std::filesystem::path ytdlp_temp_path(std::string_view tools_dir);
std::filesystem::path ytdlp_backup_path(std::string_view tools_dir);

// `limit` defaults to the shared kVersionProbeLimit, the same default that current_ytdlp_version
// takes.
std::expected<std::string, std::string> probe_new_ytdlp(
    const std::filesystem::path& program, std::chrono::milliseconds limit = kVersionProbeLimit);
std::expected<void, std::string> install_new_ytdlp(std::string_view tools_dir);
std::expected<void, std::string> restore_ytdlp_backup(std::string_view tools_dir);
std::expected<void, std::string> write_tools_json(std::string_view tools_dir,
                                                  std::string_view version);

}  // namespace vorin
