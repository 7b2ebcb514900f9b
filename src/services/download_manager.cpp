#include "services/download_manager.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <utility>

#include "model/settings.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/download_manager_internal.hpp"
#include "services/output_lines.hpp"
#include "services/output_template.hpp"
#include "services/tool_bootstrap.hpp"

namespace vorin {

namespace fs = std::filesystem;

namespace {

using MonitorEvent = platform::ChildMonitor::Event;

std::string_view video_selector(std::string_view quality) {
  if (quality == "1080p") return "bv*[height<=1080]+ba/b[height<=1080]";
  if (quality == "720p") return "bv*[height<=720]+ba/b[height<=720]";
  if (quality == "480p") return "bv*[height<=480]+ba/b[height<=480]";
  return "bv*+ba/b";
}

// The newest entry that `wanted` accepts; among equal times the one listed later.
template <class Predicate>
std::optional<fs::path> newest_entry(const fs::path& folder,
                                     const std::vector<platform::DirEntry>& entries,
                                     Predicate wanted) {
  const platform::DirEntry* best = nullptr;
  for (const auto& entry : entries) {
    if (!wanted(entry.path)) continue;
    if (best == nullptr || entry.metadata.modified >= best->metadata.modified) best = &entry;
  }
  if (best == nullptr) return std::nullopt;
  return folder / best->path.filename();
}

bool name_contains_id(std::string_view id, const fs::path& entry) {
  return platform::decode_lossy(entry.filename().native()).find(id) != std::string::npos;
}

bool has_media_extension(const fs::path& entry) {
  static constexpr std::array<std::string_view, 5> kMediaExtensions = {".mp4", ".mp3", ".m4a",
                                                                       ".webm", ".mkv"};
  std::string name = platform::lowercase_text(platform::decode_lossy(entry.filename().native()));
  for (auto extension : kMediaExtensions)
    if (std::string_view(name).ends_with(extension)) return true;
  return false;
}

// The names a folder held before a download began.
FolderNames folder_names(std::string_view folder) {
  FolderNames names;
  if (auto entries = platform::dir_list(fs::path(folder)))
    for (const auto& entry : *entries) names.insert(entry.path.filename());
  return names;
}

// Logs the missing file and gives the user's text.
std::string output_not_found(std::string_view url) {
  spdlog::error("Output file not found for: {}", url);
  return "Không tìm thấy file đã tải.";
}

std::unexpected<DownloadFailure> failure(std::string message, bool cancelled = false) {
  return std::unexpected(DownloadFailure{std::move(message), cancelled});
}

std::string_view source_name(platform::ChildStream stream) {
  return stream == platform::ChildStream::output ? "stdout" : "stderr";
}

enum class RunEnd { ended, cancelled };

// Hands every line of yt-dlp to handle_output_line until it has ended, or until the cancel flag
// has stopped it.
RunEnd follow_output(platform::ChildMonitor& monitor, platform::ChildProcess& child,
                     const DownloadRequest& request, AppHandle& app, Announcements& announced) {
  while (true) {
    MonitorEvent event = monitor.next();
    switch (event.kind) {
      case MonitorEvent::Kind::line:
        handle_output_bytes(event.line, source_name(event.stream), request.task_id, app, announced);
        break;
      case MonitorEvent::Kind::ended:
        return RunEnd::ended;
      case MonitorEvent::Kind::raised: {
        // yt-dlp's group, so the ffmpeg it runs goes down with it.
        (void)platform::kill_process(child);
        auto code = platform::wait_process(child);
        // One that had ended by itself before the kill finished its work: its end decides.
        if (!code || *code != 0) return RunEnd::cancelled;
        monitor.forget_flag();
        break;
      }
    }
  }
}

// The streams that a process left behind by yt-dlp still holds are read on as tasks of the
// application, so that their lines are still told once the run has returned. The handle outlives
// its tasks, which is what lets them hold it by reference; each holds its own share of what was
// announced.
void read_on_alone(std::vector<platform::ChildMonitor::OpenStream> streams,
                   const std::string& task_id, AppHandle& app,
                   const std::shared_ptr<Announcements>& announced) {
  for (auto& open : streams) {
    // A task is copied as a std::function, so the reader goes to a shared owner.
    std::shared_ptr<platform::LineReader> reader = std::move(open.reader);
    // With no thread to be had the task is dropped and the stream closes with it; its holder
    // learns that on its next write.
    (void)app.spawn_async(
        [reader, source = source_name(open.stream), task = task_id, &app, announced] {
          pump_output_lines(*reader, source, task, app, *announced);
        });
  }
}

// yt-dlp reports the final path in full; the post-processors name it as the template gave it.
bool same_file_name(const fs::path& a, const fs::path& b) {
  std::error_code error;
  auto full = [&](const fs::path& path) { return fs::absolute(path, error).lexically_normal(); };
  return full(a) == full(b) && !error;
}

// When a run began, on the clock that stamps files, and what its download folder held then.
struct RunStart {
  std::chrono::system_clock::time_point time;
  fs::path folder;
  FolderNames names;
};

// After a run that gave no file: removes what it created under final names, so that the next
// try of the link does not take it as done. One that was there before the run began is never
// touched, nor the file yt-dlp reported as finished; yt-dlp's own partial files stay for it to
// go on from. A cancel leaves the downloaded formats, which are whole once they bear their
// names; a failure removes them too, since a fix-up that rewrites one on a full disk can leave
// it cut short.
void remove_unfinished(const AnnouncedFiles& files, const RunStart& started, RunEnd end) {
  auto remove = [&](const std::vector<InPlaceOutput>& outputs) {
    for (const auto& output : outputs) {
      if (files.final_path && same_file_name(*files.final_path, output.path)) continue;
      if (started.names.contains(output.path.filename()) &&
          same_file_name(output.path, started.folder / output.path.filename()))
        continue;
      // The creation time says it best; the look at the announcement is all there is without
      // one.
      auto born = platform::file_birth_time(output.path);
      if (born ? *born >= started.time : output.missing_when_announced)
        (void)platform::file_delete(output.path);
    }
  };
  remove(files.written_in_place);
  if (end == RunEnd::ended) remove(files.downloaded);
}

// The file of a yt-dlp run that ended with `exit_code`: the one it reported, else the one it last
// announced, else the folder search.
DownloadOutcome downloaded_file(const DownloadRequest& request, const OutputPlace& place,
                                int exit_code, Announcements& announced,
                                const FolderNames& before) {
  if (exit_code != 0) {
    spdlog::error("Download failed with exit code: Some({})", exit_code);
    return failure("yt-dlp kết thúc với mã lỗi.");
  }
  AnnouncedFiles files = take_announced(announced);
  for (const auto& named : {files.final_path, files.last_destination})
    if (named && platform::file_metadata(*named)) return *named;
  if (auto found = find_output_file(place.download_dir, request.url, before)) return *found;
  return failure(output_not_found(request.url));
}

}  // namespace

std::vector<std::string> download_arguments(std::string_view url, std::string_view format,
                                            std::string_view quality, std::string_view download_dir,
                                            std::string_view filename_template,
                                            const fs::path& tools_dir) {
  FittedTemplate fitted = fit_output_template(filename_template);
  std::string output_template =
      platform::path_text(fs::path(download_dir) / fs::path(fitted.output_template));
  std::vector<std::string> args = {
      "--newline",
      "--ffmpeg-location",
      platform::path_text(tools_dir),
      "-o",
      std::move(output_template),
      "--no-playlist",
      "--no-mtime",
      "--progress-template",
      std::string(kDownloadProgressTemplate),
      "--progress-template",
      std::string(kPostprocessProgressTemplate),
      "--print-to-file",
      std::string(kFinalPathTemplate),
      platform::own_stdout_path(),
  };
  args.insert(args.end(), fitted.arguments.begin(), fitted.arguments.end());
  if (format == "mp3") {
    args.insert(args.end(), {"-x", "--audio-format", "mp3", "--audio-quality", "0"});
  } else if (format == "m4a") {
    args.insert(args.end(), {"-f", "ba[ext=m4a]/ba"});
  } else {
    args.insert(args.end(),
                {"-f", std::string(video_selector(quality)), "--merge-output-format", "mp4"});
  }
  args.emplace_back("--");
  args.emplace_back(url);
  return args;
}

std::string video_id_from_url(std::string_view url) {
  std::size_t first = url.find("v=");
  if (first == std::string_view::npos) return std::string(url);
  std::string_view piece = url.substr(first + 2);
  piece = piece.substr(0, piece.find("v="));
  return std::string(piece.substr(0, piece.find('&')));
}

std::optional<fs::path> find_output_file(std::string_view download_dir, std::string_view url,
                                         const FolderNames& before) {
  fs::path folder(download_dir);
  if (!platform::file_metadata(folder)) return std::nullopt;
  auto entries = platform::dir_list(folder);
  if (!entries) return std::nullopt;
  std::erase_if(*entries, [&](const platform::DirEntry& entry) {
    return before.contains(entry.path.filename());
  });
  if (entries->empty()) return std::nullopt;

  std::string id = video_id_from_url(url);
  if (auto found = newest_entry(folder, *entries,
                                [&](const fs::path& entry) { return name_contains_id(id, entry); }))
    return found;
  return newest_entry(folder, *entries, has_media_extension);
}

OutputPlace output_place(std::string_view download_dir, std::string_view filename_template) {
  OutputPlace place{std::string(download_dir), std::string(filename_template)};
  const bool default_dir = platform::trim_text(download_dir).empty();
  const bool default_template = platform::trim_text(filename_template).empty();
  if (default_dir || default_template) {
    AppSettings defaults = default_settings();
    if (default_dir) place.download_dir = std::move(defaults.download_dir);
    if (default_template) place.filename_template = std::move(defaults.filename_template);
  }
  return place;
}

DownloadOutcome run_download(AppHandle& app, const DownloadRequest& request) {
  OutputPlace place = output_place(request.download_dir, request.filename_template);
  auto args = download_arguments(request.url, request.format, request.quality, place.download_dir,
                                 place.filename_template, request.tools_dir);
  const RunStart started{platform::file_clock_mark(), fs::path(place.download_dir),
                         folder_names(place.download_dir)};

  platform::SpawnOptions options;
  options.pipe_output = true;
  // One group for yt-dlp and the ffmpeg it starts, so a cancel ends them all.
  options.own_process_group = true;
  auto child = platform::spawn_process(request.tools_dir / kYtdlpFile, args, options);
  if (!child) return failure(fmt::format("Không thể khởi động yt-dlp: {}", child.error()));

  spdlog::info("Download started: {} format={}", request.url, request.format);
  if (!child->has_stdout()) return failure("Cannot capture stdout");
  if (!child->has_stderr()) return failure("Cannot capture stderr");

  auto announced = std::make_shared<Announcements>();
  platform::ChildMonitor monitor(*child, *request.cancel);
  if (follow_output(monitor, *child, request, app, *announced) == RunEnd::cancelled) {
    remove_unfinished(take_announced(*announced), started, RunEnd::cancelled);
    spdlog::info("Download cancelled: {}", request.url);
    return failure("Download đã bị huỷ.", true);
  }
  read_on_alone(monitor.take_open_streams(), request.task_id, app, announced);

  auto exit_code = platform::wait_process(*child);
  DownloadOutcome outcome =
      exit_code ? downloaded_file(request, place, *exit_code, *announced, started.names)
                : failure(fmt::format("yt-dlp process error: {}", exit_code.error()));
  if (!outcome) remove_unfinished(take_announced(*announced), started, RunEnd::ended);
  return outcome;
}

}  // namespace vorin
