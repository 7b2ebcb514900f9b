#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_handle.hpp"
#include "platform/process.hpp"
#include "services/output_lines.hpp"

namespace vorin {

// How long the runner waits on the error stream before it looks at the cancel flag again, so
// a cancel is noticed even while yt-dlp writes only on standard output.
inline constexpr std::chrono::milliseconds kCancelPollInterval{100};

inline constexpr std::string_view kDownloadProgressTemplate =
    "download:DLPROG|%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s";
inline constexpr std::string_view kPostprocessProgressTemplate =
    "postprocess:PP|%(progress._default_template)s";

// The yt-dlp arguments for one download; the link comes last, after "--", so that it is never
// read as an option.
std::vector<std::string> download_arguments(std::string_view url, std::string_view format,
                                            std::string_view quality, std::string_view download_dir,
                                            std::string_view filename_template,
                                            const std::filesystem::path& tools_dir);

// Runs yt-dlp on one link to its end; the path of the downloaded file or the user's error text.
std::expected<std::filesystem::path, std::string> run_download(
    AppHandle& app, std::string_view task_id, std::string_view url, std::string_view format,
    std::string_view quality, std::string_view download_dir, std::string_view filename_template,
    const std::filesystem::path& tools_dir, std::shared_ptr<std::atomic<bool>> cancel);

// The entry of `download_dir` taken for a download of `url`: the newest one whose name holds
// the video id, else the newest media file.
std::optional<std::filesystem::path> find_output_file(std::string_view download_dir,
                                                      std::string_view url);
// The text after the first "v=" up to the next "v=" or "&"; the whole link when it has none.
std::string video_id_from_url(std::string_view url);
bool name_contains_id(std::string_view id, const std::filesystem::path& entry);
bool has_media_extension(const std::filesystem::path& entry);
// Logs the missing file and gives the user's text.
std::string output_not_found(std::string_view url);

}  // namespace vorin
