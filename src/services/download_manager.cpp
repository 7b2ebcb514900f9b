#include "services/download_manager.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/tool_bootstrap.hpp"

namespace vorin {

namespace fs = std::filesystem;

namespace {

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

// What a runner and its output reader tell each other once yt-dlp has ended.
struct ReaderHandoff {
  std::mutex mutex;
  std::condition_variable changed;
  bool child_ended = false;  // the runner is done with yt-dlp
  bool released = false;     // the reader needs the runner no more
  bool at_end = false;       // ... because its pipe has ended
};

// How often the reader looks whether yt-dlp has ended while its pipe is silent.
constexpr std::chrono::milliseconds kReaderCheckInterval{100};

// Reads standard output until the pipe ends. Once yt-dlp has ended, all it wrote is in the pipe,
// so a pipe that is then silent and still open is held by a process yt-dlp left behind: the
// reader lets the runner go and reads on alone until that process closes it.
void stdout_reader(platform::LineReader& reader, const std::string& task_id, AppHandle& app,
                   LastDestination& last_destination, ReaderHandoff& handoff) {
  auto release = [&](bool at_end) {
    std::lock_guard lock(handoff.mutex);
    handoff.released = true;
    handoff.at_end = at_end;
    handoff.changed.notify_all();
  };
  auto child_ended = [&] {
    std::lock_guard lock(handoff.mutex);
    return handoff.child_ended;
  };
  for (;;) {
    platform::ReadResult read = reader.read_line(kReaderCheckInterval);
    if (read.status == platform::ReadStatus::timeout) {
      if (!child_ended()) continue;
      // Looked at again after the end was known, so the last bytes of yt-dlp are not missed.
      read = reader.read_line(std::chrono::milliseconds(0));
      if (read.status == platform::ReadStatus::timeout) {
        release(false);
        pump_output_lines(reader, "stdout", task_id, app, last_destination);
        return;
      }
    }
    if (read.status != platform::ReadStatus::line) break;
    handle_output_line(platform::decode_lossy(read.line), "stdout", task_id, app, last_destination);
  }
  release(true);
}

// The output reader thread of one download. The runner returns once yt-dlp has ended: it waits
// for a reader whose pipe ends with yt-dlp, so every line is handled when it returns, and leaves
// running one whose pipe a left-behind process keeps open.
class ReaderThread {
 public:
  ReaderThread() = default;
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;
  ~ReaderThread() { finish(); }

  void start(std::thread thread, std::shared_ptr<ReaderHandoff> handoff) {
    thread_ = std::move(thread);
    handoff_ = std::move(handoff);
  }

  // Called once yt-dlp has ended (or can no longer be waited for).
  void finish() {
    if (!thread_.joinable()) return;
    bool at_end = false;
    {
      std::unique_lock lock(handoff_->mutex);
      handoff_->child_ended = true;
      handoff_->changed.wait(lock, [&] { return handoff_->released; });
      at_end = handoff_->at_end;
    }
    // A reader left running keeps its reference to the application handle, which lives as long
    // as the program; its pipe, task id and destination it holds itself.
    if (at_end)
      thread_.join();
    else
      thread_.detach();
  }

 private:
  std::thread thread_;
  std::shared_ptr<ReaderHandoff> handoff_;
};

}  // namespace

std::vector<std::string> download_arguments(std::string_view url, std::string_view format,
                                            std::string_view quality, std::string_view download_dir,
                                            std::string_view filename_template,
                                            const fs::path& tools_dir) {
  std::string output_template =
      platform::path_text(fs::path(download_dir) / fs::path(filename_template));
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
  };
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

std::optional<fs::path> find_output_file(std::string_view download_dir, std::string_view url) {
  fs::path folder(download_dir);
  if (!platform::file_metadata(folder)) return std::nullopt;
  auto entries = platform::dir_list(folder);
  if (!entries || entries->empty()) return std::nullopt;

  std::string id = video_id_from_url(url);
  if (auto found = newest_entry(folder, *entries,
                                [&](const fs::path& entry) { return name_contains_id(id, entry); }))
    return found;
  return newest_entry(folder, *entries, has_media_extension);
}

std::string output_not_found(std::string_view url) {
  spdlog::error("Output file not found for: {}", url);
  return "Không tìm thấy file đã tải.";
}

std::expected<fs::path, std::string> run_download(
    AppHandle& app, std::string_view task_id, std::string_view url, std::string_view format,
    std::string_view quality, std::string_view download_dir, std::string_view filename_template,
    const fs::path& tools_dir, std::shared_ptr<std::atomic<bool>> cancel) {
  auto args = download_arguments(url, format, quality, download_dir, filename_template, tools_dir);
  platform::SpawnOptions options;
  options.pipe_output = true;
  // One group for yt-dlp and the ffmpeg it starts, so a cancel ends them all.
  options.own_process_group = true;
  auto child = platform::spawn_process(tools_dir / kYtdlpFile, args, options);
  if (!child) return std::unexpected(fmt::format("Không thể khởi động yt-dlp: {}", child.error()));

  spdlog::info("Download started: {} format={}", url, format);

  platform::Pipe stdout_pipe = child->take_stdout();
  if (!stdout_pipe.is_open()) return std::unexpected(std::string("Cannot capture stdout"));
  auto output = std::make_unique<platform::LineReader>(std::move(stdout_pipe));
  platform::Pipe stderr_pipe = child->take_stderr();
  if (!stderr_pipe.is_open()) return std::unexpected(std::string("Cannot capture stderr"));
  platform::LineReader errors(std::move(stderr_pipe));

  auto last_destination = std::make_shared<LastDestination>();
  auto handoff = std::make_shared<ReaderHandoff>();
  ReaderThread reader;
  try {
    reader.start(std::thread([output = std::move(output), task = std::string(task_id), &app,
                              last_destination, handoff] {
                   stdout_reader(*output, task, app, *last_destination, *handoff);
                 }),
                 handoff);
  } catch (const std::system_error& error) {
    (void)platform::kill_process(*child);
    (void)platform::wait_process(*child);
    return std::unexpected(fmt::format("Cannot start output reader: {}", error.what()));
  }

  auto cancelled = [&]() -> std::unexpected<std::string> {
    (void)platform::kill_process(*child);
    (void)platform::wait_process(*child);
    spdlog::info("Download cancelled: {}", url);
    return std::unexpected(std::string("Download đã bị huỷ."));
  };

  // The flag is looked at before each read and at least every poll interval while the error
  // stream is open; once it has ended the exit code alone decides.
  for (;;) {
    if (cancel->load()) return cancelled();
    platform::ReadResult read = errors.read_line(kCancelPollInterval);
    if (read.status == platform::ReadStatus::timeout) continue;
    if (read.status != platform::ReadStatus::line) break;
    handle_output_line(platform::decode_lossy(read.line), "stderr", task_id, app,
                       *last_destination);
  }

  auto exit_code = platform::wait_process(*child);
  if (!exit_code)
    return std::unexpected(fmt::format("yt-dlp process error: {}", exit_code.error()));
  reader.finish();
  if (*exit_code != 0) {
    spdlog::error("Download failed with exit code: Some({})", *exit_code);
    return std::unexpected(std::string("yt-dlp kết thúc với mã lỗi."));
  }

  if (auto destination = take_last_destination(*last_destination);
      destination && platform::file_metadata(*destination))
    return *destination;
  if (auto found = find_output_file(download_dir, url)) return *found;
  return std::unexpected(output_not_found(url));
}

}  // namespace vorin
