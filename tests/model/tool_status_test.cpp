/*
 * Checks the two JSON forms of a ToolStatus record. The pretty form puts one field per line with a
 * two-space indent. The compact form has no spaces. Both keep the field order yt_dlp_version,
 * yt_dlp_ready, ffmpeg_version, ffmpeg_ready, tools_dir.
 */
#include "model/tool_status.hpp"

#include <gtest/gtest.h>

namespace vorin {
namespace {

TEST(ToolStatusRecord, ToolsJsonOfReadyTools) {
  const ToolStatus status{
      .yt_dlp_version = "2025.01.15",
      .yt_dlp_ready = true,
      .ffmpeg_version =
          "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers",
      .ffmpeg_ready = true,
      .tools_dir = "/home/user/.local/share/com.zirk.vorin/tools",
  };
  // The pretty form ends at the closing brace, with no newline after it, and writes each field in
  // its declared order.
  EXPECT_EQ(write_tool_status_pretty(status),
            "{\n"
            "  \"yt_dlp_version\": \"2025.01.15\",\n"
            "  \"yt_dlp_ready\": true,\n"
            "  \"ffmpeg_version\": \"ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the "
            "FFmpeg developers\",\n"
            "  \"ffmpeg_ready\": true,\n"
            "  \"tools_dir\": \"/home/user/.local/share/com.zirk.vorin/tools\"\n"
            "}");
  EXPECT_EQ(serialize_tool_status(status),
            R"({"yt_dlp_version":"2025.01.15","yt_dlp_ready":true,"ffmpeg_version":)"
            R"("ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers",)"
            R"("ffmpeg_ready":true,"tools_dir":"/home/user/.local/share/com.zirk.vorin/tools"})");
}

TEST(ToolStatusRecord, AbsentVersionsAreNull) {
  // A default record has both versions absent, so they are written as null. Its flags are false
  // and tools_dir is an empty string, not null.
  const ToolStatus empty;
  EXPECT_EQ(write_tool_status_pretty(empty),
            "{\n"
            "  \"yt_dlp_version\": null,\n"
            "  \"yt_dlp_ready\": false,\n"
            "  \"ffmpeg_version\": null,\n"
            "  \"ffmpeg_ready\": false,\n"
            "  \"tools_dir\": \"\"\n"
            "}");
  // An empty version is not an absent one: "" is written as an empty string while std::nullopt
  // becomes null. The backslashes in tools_dir come out doubled, as JSON escapes require.
  const ToolStatus windows_like{.yt_dlp_version = "",
                                .yt_dlp_ready = true,
                                .ffmpeg_version = std::nullopt,
                                .ffmpeg_ready = false,
                                .tools_dir = "C:\\Users\\u\\tools"};
  EXPECT_EQ(serialize_tool_status(windows_like),
            R"({"yt_dlp_version":"","yt_dlp_ready":true,"ffmpeg_version":null,)"
            R"("ffmpeg_ready":false,"tools_dir":"C:\\Users\\u\\tools"})");
}

}  // namespace
}  // namespace vorin
