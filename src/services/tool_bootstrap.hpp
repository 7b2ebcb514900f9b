#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "model/app_handle.hpp"
#include "model/tool_status.hpp"
#include "platform/system.hpp"

namespace vorin {

// The tool programs as this platform names them.
inline const std::string kYtdlpFile = platform::program_file_name("yt-dlp");
inline const std::string kFfmpegFile = platform::program_file_name("ffmpeg");
// Installed with ffmpeg: it checks a finished download, and yt-dlp looks for it beside ffmpeg.
inline const std::string kFfprobeFile = platform::program_file_name("ffprobe");

// How long a version probe may run: a cold one-file yt-dlp takes several seconds.
inline constexpr std::chrono::milliseconds kVersionProbeLimit = std::chrono::seconds(20);
// What a version probe keeps of each output stream: a version fits many times over, and a
// program that floods its streams cannot fill the memory before its time is up.
inline constexpr std::size_t kMaxProbeOutput = 1024 * 1024;

// Installs missing tools from the resource folder, probes both at once and writes tools.json.
// A probe still running at `probe_limit` is stopped and counts as failed.
[[nodiscard]] std::expected<ToolStatus, std::string> bootstrap_tools(
    AppHandle& app, std::chrono::milliseconds probe_limit = kVersionProbeLimit);

[[nodiscard]] std::expected<void, std::string> copy_resource_tool(
    AppHandle& app, std::string_view file_name, const std::filesystem::path& destination);

std::string tools_json_write_error(std::string_view io_error);

// FFmpeg's banner is long; its first line names the version. "unknown" when it printed nothing.
std::string first_line_or_unknown(std::string_view text);

}  // namespace vorin
