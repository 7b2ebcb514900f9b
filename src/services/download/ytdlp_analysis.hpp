#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/video_info.hpp"

namespace vorin {

// Runs yt-dlp in metadata mode on one link and reads the record it prints.
[[nodiscard]] std::expected<VideoInfo, std::string> analyze_with_ytdlp(
    std::string_view url, const std::filesystem::path& ytdlp);

// The user's text for yt-dlp's error output after a failed analysis of `link`.
std::string analysis_error_text(std::string_view error_output, std::string_view link);

// yt-dlp leaves members out for many sites, so a missing or odd one falls back rather than
// failing the analysis.
VideoInfo video_info_from_metadata(const nlohmann::json& metadata, std::string_view trimmed_url);

}  // namespace vorin
