#include "app/logging.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/files.hpp"
#include "platform/text.hpp"

namespace vorin {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// The UTC calendar date and time of day, to the microsecond.
struct UtcTime {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::microseconds> time;
};

UtcTime utc_time(Clock::time_point at) {
  auto micros = std::chrono::floor<std::chrono::microseconds>(at);
  auto day = std::chrono::floor<std::chrono::days>(micros);
  return {std::chrono::year_month_day(day), std::chrono::hh_mm_ss(micros - day)};
}

std::string date_text(const std::chrono::year_month_day& date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    default:
      return "ERROR";
  }
}

// A message as one line: line breaks and other control characters written as escapes, so a
// link or title cannot end a record early or forge the next one. A backslash is doubled, so each
// line reads back as it was written: "\n" is always a line feed, "\\n" a backslash and an "n".
std::string one_line(std::string_view message) {
  auto starts_escape = [](unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '\\' || c >= 0xC2;
  };
  std::size_t at = 0;
  while (at < message.size() && !starts_escape(static_cast<unsigned char>(message[at]))) ++at;
  if (at == message.size()) return std::string(message);

  std::string out(message.substr(0, at));
  for (; at < message.size(); ++at) {
    auto c = static_cast<unsigned char>(message[at]);
    std::string_view rest = message.substr(at);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xC2 && rest.size() >= 2 && static_cast<unsigned char>(rest[1]) >= 0x80 &&
               static_cast<unsigned char>(rest[1]) <= 0x9F) {
      // C1 controls, NEL among them.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(rest[1]));
      ++at;
    } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
      // The Unicode line and paragraph separators.
      out += rest[2] == '\xA8' ? "\\u2028" : "\\u2029";
      at += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The background writer's loop: appends each line to the file of its date, one file open
// at a time. It never ends; the queue it drains lives as long as it does.
void run_log_writer(const std::shared_ptr<LogLineQueue>& queue, const fs::path& folder) {
  std::string open_name;
  std::optional<platform::OutputFile> file;
  for (;;) {
    std::deque<LogLine> batch = queue->take_batch();
    std::string pending;
    // Lines of one file go out in one write.
    auto write_pending = [&] {
      if (file && !pending.empty()) (void)file->write(pending);
      pending.clear();
    };
    for (const auto& line : batch) {
      if (line.file_name != open_name || !file) {
        write_pending();
        file.reset();
        if (auto opened = platform::OutputFile::append(folder / line.file_name))
          file = std::move(*opened);
        open_name = line.file_name;
      }
      pending += line.text;
    }
    write_pending();
    queue->batch_written();
  }
}

class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DailyFileSink(std::shared_ptr<LogLineQueue> queue) : queue_(std::move(queue)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = format_log_line(msg.time, msg.level,
                                       std::string_view(msg.payload.data(), msg.payload.size()));
    line += '\n';
    // Dropped, never waited for, when the writer is behind.
    queue_->try_push({log_file_name(msg.time), std::move(line)});
  }
  void flush_() override {}

 private:
  std::shared_ptr<LogLineQueue> queue_;
};

std::mutex g_queue_mutex;
std::shared_ptr<LogLineQueue> g_queue;

std::optional<spdlog::level::level_enum> level_named(std::optional<std::string> name) {
  if (!name) return std::nullopt;
  std::string lowered = platform::ascii_lowercase(*name);
  auto level = spdlog::level::from_str(lowered);
  if (level == spdlog::level::off && lowered != "off") return std::nullopt;
  return level;
}

}  // namespace

std::string log_file_name(Clock::time_point time) {
  return "app.log." + date_text(utc_time(time).date);
}

std::string format_log_line(Clock::time_point time, spdlog::level::level_enum level,
                            std::string_view message) {
  UtcTime at = utc_time(time);
  return fmt::format("{}T{:02}:{:02}:{:02}.{:06}Z {:>5} {}", date_text(at.date),
                     at.time.hours().count(), at.time.minutes().count(), at.time.seconds().count(),
                     at.time.subseconds().count(), level_text(level), one_line(message));
}

std::optional<spdlog::level::level_enum> log_level_from_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  // spdlog's own reading of the variable: comma-separated "level" (every logger) or
  // "name=level" directives, trimmed, level names in any case, the last directive for a name
  // counting even when it is invalid, and a logger's own directive winning over the global one.
  std::string_view rest(text);
  if (rest.empty() || rest.size() > 512) return std::nullopt;
  std::optional<std::string> global;
  std::optional<std::string> own;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    std::string_view key;
    std::string_view value = item;
    if (auto eq = item.find('='); eq != std::string_view::npos) {
      key = item.substr(0, eq);
      value = item.substr(eq + 1);
    }
    key = platform::trim_ascii(key);
    if (key.empty()) {
      global = std::string(platform::trim_ascii(value));
    } else if (key == kLoggerName) {
      own = std::string(platform::trim_ascii(value));
    }
  }
  if (auto level = level_named(std::move(own))) return level;
  return level_named(std::move(global));
}

bool LogLineQueue::try_push(LogLine line) {
  {
    std::lock_guard lock(mutex_);
    if (lines_.size() + in_batch_ >= capacity_) return false;
    lines_.push_back(std::move(line));
    ++accepted_;
  }
  changed_.notify_all();
  return true;
}

std::deque<LogLine> LogLineQueue::take_batch() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !lines_.empty(); });
  std::deque<LogLine> batch;
  batch.swap(lines_);
  in_batch_ += batch.size();
  return batch;
}

void LogLineQueue::batch_written() {
  {
    std::lock_guard lock(mutex_);
    written_ += in_batch_;
    in_batch_ = 0;
  }
  changed_.notify_all();
}

void LogLineQueue::wait_written() {
  std::unique_lock lock(mutex_);
  auto target = accepted_;
  changed_.wait(lock, [&] { return written_ >= target; });
}

std::expected<void, std::string> install_logging(const fs::path& folder) {
  // The daily file must be openable now, otherwise logging stays off for the run.
  auto today = platform::OutputFile::append(folder / log_file_name(Clock::now()));
  if (!today) return std::unexpected(today.error());

  auto queue = std::make_shared<LogLineQueue>();
  // Detached on purpose: the writer lives as long as the process and nothing joins it, since the
  // application ends with _exit and lines still queued then are lost. It touches only its queue,
  // which it shares, and its own copy of the folder.
  std::thread([queue, folder] { run_log_writer(queue, folder); }).detach();

  auto logger = std::make_shared<spdlog::logger>(std::string(kLoggerName),
                                                 std::make_shared<DailyFileSink>(queue));
  logger->set_level(log_level_from_text(std::getenv("SPDLOG_LEVEL")).value_or(spdlog::level::info));
  spdlog::set_default_logger(std::move(logger));
  std::lock_guard lock(g_queue_mutex);
  g_queue = std::move(queue);
  return {};
}

void wait_for_log_writer() {
  std::shared_ptr<LogLineQueue> queue;
  {
    std::lock_guard lock(g_queue_mutex);
    queue = g_queue;
  }
  if (queue) queue->wait_written();
}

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
