/*
 * Turns each line yt-dlp prints during one download into app events and into records of the files
 * it names. pump_output_lines reads one stream and passes each line through handle_output_bytes,
 * which decodes invalid UTF-8, to handle_output_line. That line is read by parse_output_line,
 * which has no side effects and applies the first matching rule; then a log event and a progress
 * event are sent, announced paths are checked on disk, and only then is the shared Announcements
 * lock taken to record them. take_announced copies what the readers gathered.
 */
#include "services/download/output_lines.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

#include "json/write.hpp"
#include "model/events.hpp"
#include "model/user_texts.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace vorin {

namespace fs = std::filesystem;

namespace {

// Lines printed through kDownloadProgressTemplate and kPostprocessProgressTemplate begin with
// these two prefixes.
constexpr std::string_view kProgressPrefix = "DLPROG|";
constexpr std::string_view kPostprocessPrefix = "PP|";
constexpr std::string_view kDestinationPrefix = "[download] Destination: ";
constexpr std::string_view kAlreadyDownloaded = "has already been downloaded";
constexpr std::string_view kDownloadPrefix = "[download] ";
// Post-processors that write their output under its final name.
constexpr std::string_view kExtractDestination = "[ExtractAudio] Destination: ";
constexpr std::string_view kMergeTarget = "[Merger] Merging formats into \"";

// The output a post-processing text names, if any: the first of the two markers decides.
std::optional<std::string> in_place_output(std::string_view text) {
  std::size_t extract = text.find(kExtractDestination);
  std::size_t merge = text.find(kMergeTarget);
  // A missing marker is npos, the largest size_t, so a found extract marker wins whenever the
  // merge marker is absent.
  if (extract != std::string_view::npos && extract < merge) {
    std::string path = platform::trim_text(text.substr(extract + kExtractDestination.size()));
    if (!path.empty()) return path;
  } else if (merge != std::string_view::npos) {
    std::string_view quoted = text.substr(merge + kMergeTarget.size());
    // The last quote closes the path, so quotes inside a file name stay in it; close > 0 refuses
    // an empty name.
    std::size_t close = quoted.rfind('"');
    if (close != std::string_view::npos && close > 0) return std::string(quoted.substr(0, close));
  }
  return std::nullopt;
}

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A value too large or too small for a double: infinity or zero, as a correctly rounding reader
// would give. `first` is the place of the first non-zero mantissa digit (the point left out),
// `point` the count of digits before the point.
double out_of_range_value(bool negative, std::size_t first, std::size_t point, long long exponent) {
  // The decimal exponent of the leading digit. For "1e400": 1 - 0 + 400 = 401 > 0, so infinity.
  // For "0.0001e-400": 1 - 4 - 400 = -403, so zero.
  long long magnitude = static_cast<long long>(point) - static_cast<long long>(first) + exponent;
  double value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

// Fills `progress` from a progress line's text, built in place: one is read for every line.
void progress_line(std::string_view rest, std::string_view task_id,
                   std::optional<DownloadProgress>& progress) {
  // Only the first three parts are read; a fourth bar and what follows are ignored.
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  // Stops after three parts. With fewer than two bars, count stays below three and `progress` is
  // left untouched.
  for (std::size_t start = 0; count < parts.size();) {
    std::size_t bar = rest.find('|', start);
    parts[count++] = rest.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (count < parts.size()) return;
  // emplace replaces any earlier value, so each progress line gives a fresh record.
  DownloadProgress& read = progress.emplace();
  read.task_id = std::string(task_id);
  read.stage = "downloading";
  read.percent = parse_percent(parts[0]);
  read.speed = non_empty(platform::trim_text_view(parts[1]));
  read.eta = non_empty(platform::trim_text_view(parts[2]));
}

DownloadProgress postprocess_line(std::string_view rest_untrimmed, std::string_view task_id) {
  std::string rest = platform::trim_text(rest_untrimmed);
  DownloadProgress progress;
  progress.task_id = std::string(task_id);
  // The first match decides, so merging wins when both markers appear. The lowercase forms are
  // searched too, and the search is case-sensitive.
  if (rest.find("[Merger]") != std::string::npos || rest.find("merger") != std::string::npos)
    progress.stage = "merging";
  else if (rest.find("[ExtractAudio]") != std::string::npos ||
           rest.find("extract") != std::string::npos)
    progress.stage = "converting";
  else
    progress.stage = "postprocessing";
  // Moved only after the searches above have read it.
  progress.message = std::move(rest);
  return progress;
}

// A path counts as present when its metadata can be read; a failed read counts as missing.
bool path_exists(const fs::path& path) { return platform::file_metadata(path).has_value(); }

}  // namespace

AnnouncedFiles take_announced(Announcements& announced) {
  // A poisoned lock gives empty records. Otherwise the records are copied and the shared ones stay
  // as they are.
  auto held = announced.lock();
  if (!held) return {};
  return **held;
}

std::optional<double> parse_percent(std::string_view part) {
  std::string_view text = platform::trim_text_view(part);
  while (text.ends_with('%')) text.remove_suffix(1);

  // Checked by hand, since a general number reader would also take "inf", "nan" or hex.
  std::size_t i = 0;
  bool negative = false;
  // The sign matters only for the out-of-range case; from_chars reads the sign from the text
  // itself.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t digits = 0;
  std::size_t first_non_zero = 0;
  std::size_t point = 0;
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      // first_non_zero keeps pace with digits while every digit seen is '0', dot skipped, so it
      // ends as the count of leading zeros.
      if (text[i] == '0' && first_non_zero == digits) ++first_non_zero;
      ++digits;
      if (!seen_point) ++point;
    } else if (text[i] == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  // A bare sign, a lone ".", or text with no digits is no number.
  if (digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    // An "e" or "e-" with nothing after it is refused; "5e" gives nothing.
    if (i == text.size()) return std::nullopt;
    for (; i < text.size() && is_digit(text[i]); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    if (exponent_negative) exponent = -exponent;
  }
  // Any trailing text, such as "12abc" or "5ex", refuses the whole part.
  if (i != text.size()) return std::nullopt;

  // from_chars takes no leading '+'.
  std::string_view number = text.substr(text.starts_with('+') ? 1 : 0);
  double value = 0.0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars leaves no usable value here, so the result comes from the digit positions counted
  // above.
  if (error == std::errc::result_out_of_range)
    return out_of_range_value(negative, first_non_zero, point, exponent);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

OutputLine parse_output_line(std::string_view line, std::string_view source,
                             std::string_view task_id) {
  std::string_view t = platform::trim_text_view(line);
  OutputLine out;
  // A naming step's end may share its line with another message, which is then read on its own.
  // With nothing after it, the line gives no log and no event.
  if (t.starts_with(kNamingFinished)) {
    t = platform::trim_text_view(t.substr(kNamingFinished.size()));
    if (t.empty()) return out;
  }
  if (t.starts_with(kNamingStarted) || t.starts_with(kNamingParsed)) return out;
  // The final-path line is taken only from standard output; the same text on the error stream is
  // logged like any other line.
  if (source == "stdout" && t.starts_with(kFinalPathPrefix)) {
    out.final_path = std::string(t.substr(kFinalPathPrefix.size()));
    return out;
  }
  // Every line not dropped above is logged as "source: text", for example "stdout: [download] 5%".
  std::string& log_text = out.log_text.emplace();
  log_text.reserve(source.size() + 2 + t.size());
  log_text.append(source).append(": ").append(t);
  // Only the first matching prefix applies; a line that matches none is just logged.
  if (t.starts_with(kProgressPrefix)) {
    progress_line(t.substr(kProgressPrefix.size()), task_id, out.progress);
  } else if (t.starts_with(kPostprocessPrefix)) {
    out.progress = postprocess_line(t.substr(kPostprocessPrefix.size()), task_id);
    // The extract or merge marker can sit anywhere in a post-processing line, so it is searched
    // for in the whole text.
    out.in_place = in_place_output(t);
  } else if (t.starts_with(kDestinationPrefix)) {
    out.destination = platform::trim_text(t.substr(kDestinationPrefix.size()));
  } else if (t.starts_with(kExtractDestination) || t.starts_with(kMergeTarget)) {
    out.in_place = in_place_output(t);
  } else if (t.find(kAlreadyDownloaded) != std::string_view::npos) {
    DownloadProgress done;
    done.task_id = std::string(task_id);
    done.stage = "done";
    done.percent = 100.0;
    done.message = kFileExistsSkipped;
    out.progress = std::move(done);
    std::string_view named = t;
    if (named.starts_with(kDownloadPrefix) && named.ends_with(kAlreadyDownloaded)) {
      named = named.substr(kDownloadPrefix.size());
      named = platform::trim_text_view(named.substr(0, named.size() - kAlreadyDownloaded.size()));
      if (!named.empty()) out.already_downloaded = std::string(named);
    }
  }
  return out;
}

void handle_output_line(std::string_view line, std::string_view source, std::string_view task_id,
                        AppHandle& app, Announcements& announced) {
  OutputLine out = parse_output_line(line, source, task_id);
  if (out.log_text) app.emit_event(kDownloadLog, json::quote(*out.log_text));
  if (out.progress) app.emit_event(kDownloadProgress, serialize_download_progress(*out.progress));
  // A line that names no file takes no lock and touches no disk.
  if (!out.destination && !out.final_path && !out.in_place && !out.already_downloaded) return;

  std::optional<fs::path> usable_destination;
  // Looked at now, before yt-dlp has begun to write them, for a file system that keeps no
  // creation time.
  std::optional<InPlaceOutput> downloaded;
  if (out.destination) {
    fs::path path(*out.destination);
    downloaded = InPlaceOutput{path, !path_exists(path)};
    // A file that is still to be written is usable once its folder is there.
    if ((path.has_parent_path() && path_exists(path.parent_path())) ||
        !downloaded->missing_when_announced)
      usable_destination = std::move(path);
  }
  std::optional<InPlaceOutput> in_place;
  if (out.in_place) in_place = InPlaceOutput{*out.in_place, !path_exists(*out.in_place)};

  // One lock covers every update from this line. When the lock is poisoned, the records are lost
  // but the events above have already been sent.
  auto held = announced.lock();
  if (!held) return;
  if (usable_destination) (*held)->last_destination = std::move(*usable_destination);
  if (downloaded) (*held)->downloaded.push_back(std::move(*downloaded));
  // A later final path replaces an earlier one, while the lists keep every entry in order.
  if (out.final_path) (*held)->final_path = fs::path(*out.final_path);
  if (in_place) (*held)->written_in_place.push_back(std::move(*in_place));
  if (out.already_downloaded) (*held)->already_downloaded.emplace_back(*out.already_downloaded);
}

void handle_output_bytes(std::string_view raw, std::string_view source, std::string_view task_id,
                         AppHandle& app, Announcements& announced) {
  // Most lines are valid UTF-8 and are handled where they lie.
  if (platform::is_valid_utf8(raw))
    handle_output_line(raw, source, task_id, app, announced);
  else
    handle_output_line(platform::decode_lossy(raw), source, task_id, app, announced);
}

void pump_output_lines(platform::LineReader& reader, std::string_view source,
                       std::string_view task_id, AppHandle& app, Announcements& announced) {
  // The last bytes without a line feed come as a line too; a read failure ends like the end.
  for (platform::ReadResult read = reader.read_line(); read.status == platform::ReadStatus::line;
       read = reader.read_line())
    handle_output_bytes(read.line, source, task_id, app, announced);
}

}  // namespace vorin
