#pragma once

#include <spdlog/common.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorin {

inline constexpr std::size_t kLogQueueLines = 128'000;
inline constexpr std::chrono::seconds kLogRetention{604'800};
// The name of the application's logger, as directives of the level variable name it.
inline constexpr std::string_view kLoggerName = "zirk_vorin";

// "app.log.YYYY-MM-DD" for the UTC date of `time`.
std::string log_file_name(std::chrono::system_clock::time_point time);
// "YYYY-MM-DDTHH:MM:SS.ffffffZ  INFO message".
std::string format_log_line(std::chrono::system_clock::time_point time,
                            spdlog::level::level_enum level, std::string_view message);
// The level from SPDLOG_LEVEL's syntax ("debug", or "zirk_vorin=debug,info"); nullopt when
// the text is unset or holds no valid level for the application's logger.
std::optional<spdlog::level::level_enum> log_level_from_text(const char* text);

struct LogLine {
  std::string file_name;
  std::string text;
};

// The lines that wait for the background writer. A line counts as waiting until the writer
// has finished the batch that holds it, so at most `capacity` lines are ever held in memory.
class LogLineQueue {
 public:
  explicit LogLineQueue(std::size_t capacity = kLogQueueLines) : capacity_(capacity) {}

  // Never blocks: false, and the line dropped, when `capacity` lines wait already.
  bool try_push(LogLine line);
  // Writer side: blocks until lines wait and hands them all over, oldest first.
  std::deque<LogLine> take_batch();
  // Writer side: the lines of the last batch are written; their places are free again.
  void batch_written();
  // Blocks until every line accepted so far has been written.
  void wait_written();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<LogLine> lines_;
  std::size_t in_batch_ = 0;
  std::size_t accepted_ = 0;
  std::size_t written_ = 0;
};

// Makes the daily files in `folder` the process-wide log sink: lines are formatted on the
// calling thread and queued (at most kLogQueueLines; new lines are dropped when full) for one
// background writer that lives until the process ends.
[[nodiscard]] std::expected<void, std::string> install_logging(const std::filesystem::path& folder);
// Waits until every line queued so far has been written (tests and benchmarks only).
void wait_for_log_writer();

// Deletes every file (not folders, not links) older than the retention period.
void prune_log_files(const std::filesystem::path& folder,
                     std::chrono::system_clock::time_point now);

}  // namespace vorin
