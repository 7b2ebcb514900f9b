#include "services/download/download_manager.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <set>
#include <utility>

#include "model/settings.hpp"
#include "model/user_texts.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/download/download_manager_internal.hpp"
#include "services/download/media_check.hpp"
#include "services/download/output_lines.hpp"
#include "services/download/output_template.hpp"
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
  return std::string(kDownloadedFileNotFound);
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

// Whether `path` came into being after the run began. The creation time says it best; without
// one, a name in the download folder that it did not hold then is new, and anywhere else
// `unknown` answers.
bool created_by_run(const fs::path& path, const RunStart& started, bool unknown) {
  if (auto born = platform::file_birth_time(path)) return *born >= started.time;
  if (same_file_name(path.parent_path(), started.folder))
    return !started.names.contains(path.filename());
  return unknown;
}

bool is_temporary_name(std::string_view name) {
  return name.find(".temp.") != std::string_view::npos || name.ends_with(".ytdl");
}

// Removes what yt-dlp keeps only while it works (a merge or fix-up under ".temp.", the state of
// a fragment download in ".ytdl"), in every folder the run wrote to, when the run created it.
// The part a ".ytdl" file describes goes with it: yt-dlp would append to it from the start.
void remove_temporaries(const AnnouncedFiles& files, const RunStart& started) {
  std::set<fs::path> folders;
  std::error_code error;
  auto note = [&](const fs::path& path) {
    folders.insert(fs::absolute(path, error).lexically_normal().parent_path());
  };
  for (const auto& list : {files.downloaded, files.written_in_place})
    for (const auto& output : list) note(output.path);
  if (files.final_path) note(*files.final_path);
  for (const auto& folder : folders) {
    auto entries = platform::dir_list(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      fs::path path = folder / entry.path.filename();
      std::string name = platform::decode_lossy(entry.path.filename().native());
      if (!is_temporary_name(name) || !created_by_run(path, started, false)) continue;
      if (name.ends_with(".ytdl")) {
        fs::path part = folder / fs::path(name.substr(0, name.size() - 5) + ".part");
        if (platform::file_metadata(part) && created_by_run(part, started, false))
          (void)platform::file_delete(part);
      }
      (void)platform::file_delete(path);
    }
  }
}

// What stays of a run besides its result: yt-dlp keeps every file it took or made on the way, so
// that none the folder held before is lost; those it made itself are removed here. After a
// cancel the downloaded formats stay, whole once they bear their names, for the next try to go
// on from; after a failure they go too, since a fix-up that rewrites one on a full disk can
// leave it cut short. The run's result, or else the file yt-dlp reported as finished, is left to
// the caller.
void remove_intermediates(const AnnouncedFiles& files, const RunStart& started, RunEnd end,
                          const std::optional<fs::path>& result = std::nullopt) {
  const std::optional<fs::path>& kept = result ? result : files.final_path;
  auto remove = [&](const std::vector<InPlaceOutput>& outputs) {
    for (const auto& output : outputs) {
      if (kept && same_file_name(*kept, output.path)) continue;
      if (started.names.contains(output.path.filename()) &&
          same_file_name(output.path, started.folder / output.path.filename()))
        continue;
      if (!platform::file_metadata(output.path)) continue;
      if (created_by_run(output.path, started, output.missing_when_announced))
        (void)platform::file_delete(output.path);
    }
  };
  remove(files.written_in_place);
  if (end == RunEnd::ended) remove(files.downloaded);
  remove_temporaries(files, started);
}

// One run of yt-dlp: its outcome and what it announced on the way.
struct Attempt {
  DownloadOutcome outcome;
  AnnouncedFiles files;
};

// The file of a yt-dlp run that ended with `exit_code`: the one it reported, else the one it last
// announced, else the folder search.
[[nodiscard]] DownloadOutcome downloaded_file(const DownloadRequest& request,
                                              const OutputPlace& place, int exit_code,
                                              const AnnouncedFiles& files,
                                              const FolderNames& before) {
  if (exit_code != 0) {
    spdlog::error("Download failed with exit code: Some({})", exit_code);
    return failure(std::string(kYtdlpExitCode));
  }
  for (const auto& named : {files.final_path, files.last_destination})
    if (named && platform::file_metadata(*named)) return *named;
  if (auto found = find_output_file(place.download_dir, request.url, before)) return *found;
  return failure(output_not_found(request.url));
}

Attempt run_ytdlp(AppHandle& app, const DownloadRequest& request, const OutputPlace& place,
                  const std::vector<std::string>& args, const RunStart& started) {
  platform::SpawnOptions options;
  options.pipe_output = true;
  // One group for yt-dlp and the ffmpeg it starts, so a cancel ends them all.
  options.own_process_group = true;
  auto child = platform::spawn_process(request.tools_dir / kYtdlpFile, args, options);
  if (!child) return {failure(fmt::format(kCannotStartYtdlp, child.error())), {}};

  spdlog::info("Download started: {} format={}", request.url, request.format);
  if (!child->has_stdout()) return {failure("Cannot capture stdout"), {}};
  if (!child->has_stderr()) return {failure("Cannot capture stderr"), {}};

  auto announced = std::make_shared<Announcements>();
  platform::ChildMonitor monitor(*child, *request.cancel);
  if (follow_output(monitor, *child, request, app, *announced) == RunEnd::cancelled) {
    AnnouncedFiles files = take_announced(*announced);
    remove_intermediates(files, started, RunEnd::cancelled);
    spdlog::info("Download cancelled: {}", request.url);
    return {failure(std::string(kDownloadCancelled), true), std::move(files)};
  }
  read_on_alone(monitor.take_open_streams(), request.task_id, app, announced);

  auto exit_code = platform::wait_process(*child);
  AnnouncedFiles files = take_announced(*announced);
  DownloadOutcome outcome =
      exit_code ? downloaded_file(request, place, *exit_code, files, started.names)
                : failure(fmt::format("yt-dlp process error: {}", exit_code.error()));
  remove_intermediates(files, started, RunEnd::ended,
                       outcome ? std::optional<fs::path>(*outcome) : std::nullopt);
  return {std::move(outcome), std::move(files)};
}

// Whether the folder held `file` before the run: yt-dlp said it found it, or it is older.
bool was_there_before(const fs::path& file, const AnnouncedFiles& files, const RunStart& started) {
  for (const auto& found : files.already_downloaded)
    if (same_file_name(found, file)) return true;
  return !created_by_run(file, started, true);
}

// The extension of the file a download in `format` ends as.
std::string_view final_extension(std::string_view format) {
  if (format == "mp3") return ".mp3";
  if (format == "m4a") return ".m4a";
  return ".mp4";
}

// A file of this download's kind that yt-dlp took as done although it holds no whole media (an
// empty one stops its conversion): removed, so that the next run downloads in its place.
bool remove_broken_leftover(const DownloadRequest& request, const AnnouncedFiles& files) {
  for (const auto& found : files.already_downloaded) {
    if (found.extension() != final_extension(request.format) || !platform::file_metadata(found))
      continue;
    auto facts = probe_media(request.tools_dir / kFfprobeFile, found);
    if (facts && judge_media(*facts, request.format, request.duration) == MediaVerdict::broken)
      return platform::file_delete(found).has_value();
  }
  return false;
}

// The template of a name of its own beside `taken`: "<name> (2).<ext>", or the first number
// whose name no entry of the folder begins with, so that yt-dlp finds nothing of it there.
std::string own_name_template(const fs::path& taken) {
  std::error_code error;
  const fs::path folder = fs::absolute(taken, error).parent_path();
  std::string stem = platform::decode_lossy(taken.stem().native());
  const std::size_t extension = taken.extension().native().size();
  FolderNames names = folder_names(folder.native());
  for (int number = 2;; ++number) {
    std::string suffix = fmt::format(" ({})", number);
    // Kept within the room the first name had, cut on a whole character.
    std::string base = stem;
    while (!base.empty() && base.size() + suffix.size() + extension + kTemporaryRoom > kNameMax) {
      while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
        base.pop_back();
      if (!base.empty()) base.pop_back();
    }
    std::string name = base + suffix;
    bool taken_already = false;
    for (const auto& entry : names)
      if (platform::decode_lossy(entry.native()).starts_with(name + ".")) taken_already = true;
    if (taken_already) continue;
    return escape_template_text((folder / name).native()) + ".%(ext)s";
  }
}

}  // namespace

std::expected<std::vector<std::string>, std::string> download_arguments(
    std::string_view url, std::string_view format, std::string_view quality,
    std::string_view download_dir, std::string_view filename_template, const fs::path& tools_dir) {
  auto fitted = fit_output_template(filename_template);
  if (!fitted) return std::unexpected(fitted.error());
  // The folder is taken as written: yt-dlp would read a "%" in it as the start of a field. Paths
  // go as the bytes they are, whether or not they are UTF-8.
  std::string output_template =
      (fs::path(escape_template_text(download_dir)) / fs::path(fitted->output_template)).native();
  std::vector<std::string> args = {
      "--newline",
      "--ffmpeg-location",
      tools_dir.native(),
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
      // yt-dlp would delete a file it took from the folder once it had converted or merged it;
      // the runner removes only what the run itself made.
      "-k",
  };
  args.insert(args.end(), fitted->arguments.begin(), fitted->arguments.end());
  if (format == "mp3") {
    // The choice yt-dlp makes for a conversion by itself, but only while it does not keep files.
    args.insert(args.end(),
                {"-x", "--audio-format", "mp3", "--audio-quality", "0", "-f", "bestaudio/best"});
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

std::string escape_template_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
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
  OutputPlace place{download_folder_bytes(download_dir), std::string(filename_template)};
  const bool default_dir = platform::trim_text(download_dir).empty();
  const bool default_template = platform::trim_text(filename_template).empty();
  if (default_dir || default_template) {
    AppSettings defaults = default_settings();
    if (default_dir) place.download_dir = download_folder_bytes(defaults.download_dir);
    if (default_template) place.filename_template = std::move(defaults.filename_template);
  }
  return place;
}

[[nodiscard]] DownloadOutcome run_download(AppHandle& app, const DownloadRequest& request) {
  OutputPlace place = output_place(request.download_dir, request.filename_template);
  const RunStart started{platform::file_clock_mark(), fs::path(place.download_dir),
                         folder_names(place.download_dir)};
  std::string name_template = place.filename_template;
  bool own_name = false;
  // At most the first run, one more in place of a broken file, and one under a name of its own.
  for (int run = 0; run < 3; ++run) {
    auto args = download_arguments(request.url, request.format, request.quality, place.download_dir,
                                   name_template, request.tools_dir);
    if (!args) return failure(args.error());
    Attempt attempt = run_ytdlp(app, request, place, *args, started);
    if (!attempt.outcome) {
      if (!attempt.outcome.error().cancelled && remove_broken_leftover(request, attempt.files))
        continue;
      return attempt.outcome;
    }
    const fs::path file = *attempt.outcome;

    auto facts = probe_media(request.tools_dir / kFfprobeFile, file);
    if (!facts) {
      spdlog::error("Cannot check the downloaded file {}: {}", platform::path_text(file),
                    facts.error());
      return failure(fmt::format(kCannotCheckDownloadedFile, facts.error()));
    }
    MediaVerdict verdict = judge_media(*facts, request.format, request.duration);
    if (verdict == MediaVerdict::whole) return file;

    spdlog::error("Downloaded file is not whole: {}", platform::path_text(file));
    const bool found_there = was_there_before(file, attempt.files, started);
    if (!found_there) (void)platform::file_delete(file);
    // A leftover that is no whole media file at all (empty, cut short) is downloaded anew.
    if (found_there && verdict == MediaVerdict::broken) {
      (void)platform::file_delete(file);
      continue;
    }
    // A whole file that is not this video's stays; the download takes a name of its own.
    const bool took_existing = found_there || !attempt.files.already_downloaded.empty();
    if (took_existing && !own_name) {
      own_name = true;
      name_template = own_name_template(file);
      continue;
    }
    break;
  }
  return failure(std::string(kDownloadedFileIncomplete));
}

}  // namespace vorin
