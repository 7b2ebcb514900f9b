#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorin {

struct ToolStatus {
  std::optional<std::string> yt_dlp_version;
  bool yt_dlp_ready = false;
  std::optional<std::string> ffmpeg_version;
  bool ffmpeg_ready = false;
  // The folder the programs are run from, as the bytes of its path; the JSON forms carry it as
  // text, for showing only.
  std::filesystem::path tools_dir;

  bool operator==(const ToolStatus&) const = default;
};

// The pretty form of tools.json.
std::string write_tool_status_pretty(const ToolStatus& status);
// The compact form of the get_tool_status reply.
std::string serialize_tool_status(const ToolStatus& status);

}  // namespace vorin
