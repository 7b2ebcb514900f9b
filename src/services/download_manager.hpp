#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_handle.hpp"
#include "platform/process.hpp"
#include "services/output_lines.hpp"

namespace vorin {

inline constexpr std::string_view kDownloadProgressTemplate =
    "download:DLPROG|%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s";
inline constexpr std::string_view kPostprocessProgressTemplate =
    "postprocess:PP|%(progress._default_template)s";
// Has yt-dlp write the path of the file it leaves, once that is in place, as a line of its own on
// standard output; unlike --print it keeps the progress lines.
inline constexpr std::string_view kFinalPathTemplate = "after_move:DLFILE|%(filepath)s";

// One download as the queue worker asks for it.
struct DownloadRequest {
  std::string task_id;  // the queue item's id
  std::string url;
  std::string format;
  std::string quality;
  std::string download_dir;       // as stored in the settings; blank means the default
  std::string filename_template;  // as stored in the settings; blank means the default
  std::filesystem::path tools_dir;
  std::shared_ptr<platform::WakeFlag> cancel;  // the queue's cancel flag; never null
};

// Why a download gave no file: the user's text, and whether a cancel stopped it.
struct DownloadFailure {
  std::string message;
  bool cancelled = false;
};

using DownloadOutcome = std::expected<std::filesystem::path, DownloadFailure>;

// The yt-dlp arguments for one download; the link comes last, after "--", so that it is never
// read as an option. The file-name template is fitted so that every name it gives fits the file
// system.
std::vector<std::string> download_arguments(std::string_view url, std::string_view format,
                                            std::string_view quality, std::string_view download_dir,
                                            std::string_view filename_template,
                                            const std::filesystem::path& tools_dir);

// The folder and template a download uses: a stored value that is blank after trimming stands
// for its default.
struct OutputPlace {
  std::string download_dir;
  std::string filename_template;
};
OutputPlace output_place(std::string_view download_dir, std::string_view filename_template);

// Runs yt-dlp on one link to its end; the path of the file it wrote, or why there is none.
// Returns as soon as yt-dlp has ended, and stops it at once when the cancel flag goes up.
DownloadOutcome run_download(AppHandle& app, const DownloadRequest& request);

// The names a folder held before a download began; the folder search never takes one of them.
using FolderNames = std::set<std::filesystem::path>;
FolderNames folder_names(std::string_view folder);

// The entry of `download_dir` taken for a download of `url` when yt-dlp named no file: the newest
// one whose name holds the video id, else the newest media file; entries named in `before` are
// left out.
std::optional<std::filesystem::path> find_output_file(std::string_view download_dir,
                                                      std::string_view url,
                                                      const FolderNames& before = {});
// The video id of a watch link, by which the folder search knows the file; the whole link when
// it has no "v=".
std::string video_id_from_url(std::string_view url);
bool name_contains_id(std::string_view id, const std::filesystem::path& entry);
bool has_media_extension(const std::filesystem::path& entry);
// Logs the missing file and gives the user's text.
std::string output_not_found(std::string_view url);

}  // namespace vorin
