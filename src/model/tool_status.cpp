/*
 * Writes ToolStatus as JSON: pretty for tools.json and compact for the get_tool_status reply. Both
 * come from one ordered object, so the two forms share keys and order, and missing versions become
 * null.
 */
#include "model/tool_status.hpp"

#include <nlohmann/json.hpp>

#include "json/write.hpp"
#include "platform/files.hpp"

namespace vorin {

namespace {

nlohmann::ordered_json tool_status_json(const ToolStatus& status) {
  return {
      {"yt_dlp_version", json::or_null(status.yt_dlp_version)},
      {"yt_dlp_ready", status.yt_dlp_ready},
      {"ffmpeg_version", json::or_null(status.ffmpeg_version)},
      {"ffmpeg_ready", status.ffmpeg_ready},
      {"tools_dir", platform::path_text(status.tools_dir)},
  };
}

}  // namespace

std::string write_tool_status_pretty(const ToolStatus& status) {
  return json::write_pretty(tool_status_json(status));
}

std::string serialize_tool_status(const ToolStatus& status) {
  return json::write_compact(tool_status_json(status));
}

}  // namespace vorin
