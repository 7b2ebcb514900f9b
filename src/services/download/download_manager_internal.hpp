#pragma once

// Internal to the download runner: the steps of run_download that its tests and its benchmark
// take one by one. Nothing else includes it.

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorin {

inline constexpr std::string_view kDownloadProgressTemplate =
    "download:DLPROG|%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s";
inline constexpr std::string_view kPostprocessProgressTemplate =
    "postprocess:PP|%(progress._default_template)s";
// Has yt-dlp write the path of the file it leaves, once that is in place, as a line of its own on
// standard output; unlike --print it keeps the progress lines.
inline constexpr std::string_view kFinalPathTemplate = "after_move:DLFILE|%(filepath)s";

// The yt-dlp arguments for one download; the link comes last, after "--", so that it is never
// read as an option. The file-name template is fitted so that every name it gives fits the file
// system; a template too long to fit is refused with its text.
std::expected<std::vector<std::string>, std::string> download_arguments(
    std::string_view url, std::string_view format, std::string_view quality,
    std::string_view download_dir, std::string_view filename_template,
    const std::filesystem::path& tools_dir);

// The folder and template a download uses: a stored value that is blank after trimming stands
// for its default.
struct OutputPlace {
  std::string download_dir;
  std::string filename_template;
};
OutputPlace output_place(std::string_view download_dir, std::string_view filename_template);

// The names a folder held before a download began; the folder search never takes one of them.
using FolderNames = std::set<std::filesystem::path>;

// The entry of `download_dir` taken for a download of `url` when yt-dlp named no file: the newest
// one whose name holds the video id, else the newest media file; entries named in `before` are
// left out.
std::optional<std::filesystem::path> find_output_file(std::string_view download_dir,
                                                      std::string_view url,
                                                      const FolderNames& before = {});
// `text` as literal text of an output template: every "%" doubled.
std::string escape_template_text(std::string_view text);

// The video id of a watch link, by which the folder search knows the file; the whole link when
// it has no "v=".
std::string video_id_from_url(std::string_view url);

}  // namespace vorin
