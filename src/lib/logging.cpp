/*
 * Writes log lines to daily files named by UTC date, through a bounded queue and one detached
 * writer thread. install_logging probes today's file, starts the writer, and installs a default
 * spdlog logger whose sink formats each message, picks its file by the message's date and pushes
 * it without blocking. wait_for_log_writer blocks until every line queued at the time of its call
 * has been written. One mutex and one condition variable in the queue serve both new lines and
 * finished batches.
 */
#include "lib/logging.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "platform/files.hpp"

namespace vorin {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// gmtime_r fills a caller-owned struct, so concurrent calls do not share a buffer.
std::tm utc_time(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

struct SplitTime {
  std::time_t seconds;
  long micros;
};

// Division truncates toward zero, so for times before the epoch the negative remainder is moved up
// one second: -1 µs gives seconds -1 and micros 999999.
SplitTime split(Clock::time_point time) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  auto seconds = micros / 1'000'000;
  auto rest = micros % 1'000'000;
  if (rest < 0) {
    rest += 1'000'000;
    --seconds;
  }
  return {static_cast<std::time_t>(seconds), static_cast<long>(rest)};
}

// Critical, off and any other level all print as "ERROR".
std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    default: return "ERROR";
  }
}

struct QueuedLine {
  std::string file_name;
  std::string text;
};

// The lines waiting for the writer; shared with the writer thread, which never ends.
class LineQueue {
 public:
  // Drops the line and returns false once kLogQueueLines are waiting. queued_ counts only accepted
  // lines, which keeps the target in wait_written reachable.
  bool push(QueuedLine line) {
    {
      std::lock_guard lock(mutex_);
      if (lines_.size() >= kLogQueueLines) return false;
      lines_.push_back(std::move(line));
      ++queued_;
    }
    changed_.notify_all();
    return true;
  }

  // Swaps out all waiting lines at once so pushes are not blocked during file work. One file stays
  // open across batches and is reopened only when the name changes or the last open failed; lines
  // whose file cannot be opened are lost. Each batch is flushed once, then written_ grows and
  // waiters wake.
  void run_writer(fs::path folder) {
    std::string open_name;
    std::FILE* file = nullptr;
    for (;;) {
      std::deque<QueuedLine> batch;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !lines_.empty(); });
        batch.swap(lines_);
      }
      for (auto& line : batch) {
        if (line.file_name != open_name || file == nullptr) {
          if (file != nullptr) std::fclose(file);
          file = std::fopen((folder / line.file_name).c_str(), "ab");
          open_name = line.file_name;
        }
        if (file != nullptr) std::fwrite(line.text.data(), 1, line.text.size(), file);
      }
      if (file != nullptr) std::fflush(file);
      {
        std::lock_guard lock(mutex_);
        written_ += batch.size();
      }
      changed_.notify_all();
    }
  }

  // The target is fixed on entry, so lines pushed later do not extend the wait.
  void wait_written() {
    std::unique_lock lock(mutex_);
    auto target = queued_;
    changed_.wait(lock, [&] { return written_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QueuedLine> lines_;
  std::size_t queued_ = 0;
  std::size_t written_ = 0;
};

class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DailyFileSink(std::shared_ptr<LineQueue> queue) : queue_(std::move(queue)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = format_log_line(msg.time, msg.level,
                                       std::string_view(msg.payload.data(), msg.payload.size()));
    line += '\n';
    // Dropped, never waited for, when the writer is behind.
    queue_->push({log_file_name(msg.time), std::move(line)});
  }
  // Lines go through the queue, not this sink; wait_for_log_writer is the way to wait for them.
  void flush_() override {}

 private:
  std::shared_ptr<LineQueue> queue_;
};

// Empty until install_logging succeeds; read and set only under g_queue_mutex.
std::mutex g_queue_mutex;
std::shared_ptr<LineQueue> g_queue;

}  // namespace

std::string log_file_name(Clock::time_point time) {
  std::tm parts = utc_time(split(time).seconds);
  return fmt::format("app.log.{:04}-{:02}-{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

// UTC with microseconds, then the level right-aligned to five characters, then the message.
std::string format_log_line(Clock::time_point time, spdlog::level::level_enum level,
                            std::string_view message) {
  SplitTime at = split(time);
  std::tm parts = utc_time(at.seconds);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {:>5} {}", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     at.micros, level_text(level), message);
}

// Items are comma-separated, either a bare level or "logger=level" where only zirk_vorin counts.
// Unknown names are skipped because from_str answers off for them. The last recognized item wins:
// "info,zirk_vorin=debug" gives debug, "other=trace" gives nullopt.
std::optional<spdlog::level::level_enum> log_level_from_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::optional<spdlog::level::level_enum> found;
  std::string_view rest(text);
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::string_view name = item;
    if (auto eq = item.find('='); eq != std::string_view::npos) {
      // Only directives for the application's own logger apply to it.
      if (item.substr(0, eq) != "zirk_vorin") continue;
      name = item.substr(eq + 1);
    }
    std::string level_name(name);
    auto level = spdlog::level::from_str(level_name);
    if (level == spdlog::level::off && level_name != "off") continue;
    found = level;
  }
  return found;
}

// If today's file cannot be opened, the OS error text is returned before any thread or logger
// exists.
std::expected<void, std::string> install_logging(const fs::path& folder) {
  // The daily file must be openable now, otherwise logging stays off for the run.
  fs::path today = folder / log_file_name(Clock::now());
  std::FILE* probe = std::fopen(today.c_str(), "ab");
  if (probe == nullptr) return std::unexpected(platform::os_error_text(errno));
  std::fclose(probe);

  auto queue = std::make_shared<LineQueue>();
  // The thread holds its own reference, so the queue outlives every other owner.
  std::thread([queue, folder] { queue->run_writer(folder); }).detach();

  auto logger = std::make_shared<spdlog::logger>("zirk_vorin", std::make_shared<DailyFileSink>(queue));
  logger->set_level(log_level_from_text(std::getenv("SPDLOG_LEVEL")).value_or(spdlog::level::info));
  spdlog::set_default_logger(std::move(logger));
  std::lock_guard lock(g_queue_mutex);
  g_queue = std::move(queue);
  return {};
}

// The pointer is copied under the lock, and the wait happens without holding it; before
// installation this returns at once.
void wait_for_log_writer() {
  std::shared_ptr<LineQueue> queue;
  {
    std::lock_guard lock(g_queue_mutex);
    queue = g_queue;
  }
  if (queue) queue->wait_written();
}

// Returns early when now is within kLogRetention of the epoch, so the cutoff never falls before
// it. Every regular file in the folder older than the cutoff is deleted, and listing or deletion
// failures are ignored.
void prune_log_files(const fs::path& folder, Clock::time_point now) {
  if (now.time_since_epoch() < kLogRetention) return;
  auto cutoff = now - kLogRetention;
  auto entries = platform::dir_list(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.metadata.is_directory || entry.metadata.is_symlink) continue;
    if (entry.metadata.modified < cutoff) (void)platform::file_delete(entry.path);
  }
}

}  // namespace vorin
