#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/common.h>

namespace vorin {

inline constexpr std::size_t kLogQueueLines = 128'000;
inline constexpr std::chrono::seconds kLogRetention{604'800};

// "app.log.YYYY-MM-DD" for the UTC date of `time`.
std::string log_file_name(std::chrono::system_clock::time_point time);
// "YYYY-MM-DDTHH:MM:SS.ffffffZ  INFO message".
std::string format_log_line(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                            std::string_view message);
// The level from SPDLOG_LEVEL's syntax ("debug", or "zirk_vorin=debug,info"); nullopt when
// the text is unset or holds no valid level.
std::optional<spdlog::level::level_enum> log_level_from_text(const char* text);

// Makes the daily files in `folder` the process-wide log sink: lines are formatted on the
// calling thread and queued (at most kLogQueueLines; new lines are dropped when full) for one
// background writer that lives until the process ends.
std::expected<void, std::string> install_logging(const std::filesystem::path& folder);
// Waits until every line queued so far has been written (tests and benchmarks only).
void wait_for_log_writer();

// Deletes every file (not folders, not links) older than the retention period.
void prune_log_files(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

}  // namespace vorin
