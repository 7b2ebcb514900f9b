#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/app_handle.hpp"
#include "model/guarded.hpp"
#include "model/queue_records.hpp"
#include "platform/process.hpp"

namespace vorin {

// The latest usable destination that yt-dlp announced during one download; shared by the
// runner and its output reader.
using LastDestination = Guarded<std::optional<std::filesystem::path>>;

// A copy of the value; nothing when the lock is poisoned.
std::optional<std::filesystem::path> take_last_destination(LastDestination& last_destination);

// What one output line amounts to, before anything is sent or stored.
struct OutputLine {
  std::string log_text;                      // payload text of "download-log"
  std::optional<DownloadProgress> progress;  // payload of "download-progress", when any
  std::optional<std::string> destination;    // announced path, still to be tested on disk
};

// Pure reading of one line: trims it and applies the first matching rule.
OutputLine parse_output_line(std::string_view line, std::string_view source,
                             std::string_view task_id);
// The percent part of a progress line: trailing "%" removed, then a plain decimal number.
std::optional<double> parse_percent(std::string_view part);

// Sends the events of one line and records an announced destination that exists.
void handle_output_line(std::string_view line, std::string_view source, std::string_view task_id,
                        AppHandle& app, LastDestination& last_destination);

// Hands every line of `reader` to handle_output_line until the stream ends or fails.
void pump_output_lines(platform::LineReader& reader, std::string_view source,
                       std::string_view task_id, AppHandle& app, LastDestination& last_destination);

}  // namespace vorin
