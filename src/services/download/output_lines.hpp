#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_handle.hpp"
#include "model/guarded.hpp"
#include "model/queue_records.hpp"
#include "platform/process.hpp"

namespace vorin {

// The line that yt-dlp writes on standard output once a file is in its final place (the
// runner asks for it with kFinalPathTemplate). The runner's own: never told as a log line.
inline constexpr std::string_view kFinalPathPrefix = "DLFILE|";
// The steps of yt-dlp's metadata parser, by which the runner has the fields of the file name cut:
// no part of the download the user follows, so they are told nothing. yt-dlp writes a
// post-processor's step without a line end, so what follows the end of one on the same line is
// a line of its own.
inline constexpr std::string_view kNamingStarted = "PP|MetadataParser started";
inline constexpr std::string_view kNamingFinished = "PP|MetadataParser finished";
inline constexpr std::string_view kNamingParsed = "[MetadataParser] Parsed vorin_";

// A file that yt-dlp writes under its final name: a downloaded format once it is whole, or a
// post-processor's output.
struct InPlaceOutput {
  std::filesystem::path path;
  bool missing_when_announced = false;

  bool operator==(const InPlaceOutput&) const = default;
};

// What yt-dlp announced about its files during one download.
struct AnnouncedFiles {
  // The latest usable "[download] Destination:".
  std::optional<std::filesystem::path> last_destination;
  // The file as yt-dlp left it, reported once it had moved it into place.
  std::optional<std::filesystem::path> final_path;
  // Every post-processor output announced, in order.
  std::vector<InPlaceOutput> written_in_place;
  // Every "[download] Destination:" announced, in order.
  std::vector<InPlaceOutput> downloaded;
  // Every file that yt-dlp found in place and took as downloaded, in order.
  std::vector<std::filesystem::path> already_downloaded;
};
// Shared by the runner and the output readers of one download.
using Announcements = Guarded<AnnouncedFiles>;

// A copy; nothing when the lock is poisoned.
AnnouncedFiles take_announced(Announcements& announced);

// What one output line amounts to, before anything is sent or stored.
struct OutputLine {
  std::optional<std::string> log_text;  // payload text of "download-log"; none for a naming step
  std::optional<DownloadProgress> progress;       // payload of "download-progress", when any
  std::optional<std::string> destination;         // announced path, still to be tested on disk
  std::optional<std::string> final_path;          // the finished file (standard output only)
  std::optional<std::string> in_place;            // a post-processor's output under its final name
  std::optional<std::string> already_downloaded;  // a file yt-dlp found and took as it was
};

// Pure reading of one line: trims it and applies the first matching rule.
OutputLine parse_output_line(std::string_view line, std::string_view source,
                             std::string_view task_id);
// The percent part of a progress line: trailing "%" removed, then a plain decimal number.
std::optional<double> parse_percent(std::string_view part);

// Sends the events of one line and records what it announces about the files.
void handle_output_line(std::string_view line, std::string_view source, std::string_view task_id,
                        AppHandle& app, Announcements& announced);

// handle_output_line for a line as yt-dlp wrote it: bytes that are no valid UTF-8 are decoded
// with replacement characters first.
void handle_output_bytes(std::string_view raw, std::string_view source, std::string_view task_id,
                         AppHandle& app, Announcements& announced);

// Hands every line of `reader` to handle_output_line until the stream ends or fails.
void pump_output_lines(platform::LineReader& reader, std::string_view source,
                       std::string_view task_id, AppHandle& app, Announcements& announced);

}  // namespace vorin
