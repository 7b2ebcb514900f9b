/*
 * Runs yt-dlp on one link and turns the outcome into either a VideoInfo or a message for the user.
 * analyze_with_ytdlp is the entry point: a launch failure or a nonzero exit goes to
 * analysis_error_text, which maps stderr through the priority-ordered kErrorRows, and a clean exit
 * has its stdout parsed as a single JSON value and handed to video_info_from_metadata. The member
 * helpers read fields from any JSON value, so a missing or mistyped field gets a default instead
 * of failing the analysis.
 */
#include "services/ytdlp_analysis.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <vector>

#include "json/strict.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace vorin {

namespace {

// The caller lowercases each line first, so patterns must be written in lower case to ever match.
struct ErrorRow {
  std::string_view pattern;
  std::string_view other_pattern;  // empty when the row has one
  std::string_view text;
  // The second pattern counts only as a whole word: "age" must not match "page" or "message".
  bool other_is_word = false;

  // The first pattern is always a plain substring test; the second is tried only when present and
  // follows other_is_word.
  bool matches(std::string_view line) const {
    if (line.find(pattern) != std::string_view::npos) return true;
    if (other_pattern.empty()) return false;
    return other_is_word ? platform::contains_word(line, other_pattern)
                         : line.find(other_pattern) != std::string_view::npos;
  }
};

// Row order is priority: a line saying a video is both unavailable and private reads as private.
constexpr std::array<ErrorRow, 4> kErrorRows = {{
    {"private", "", "Video này là private hoặc bị giới hạn truy cập."},
    {"not available", "unavailable", "Video không khả dụng (đã bị xoá hoặc bị chặn khu vực)."},
    {"not a valid url", "", "Link không hợp lệ. Vui lòng kiểm tra lại URL."},
    {"inappropriate", "age", "Video yêu cầu xác minh tuổi, không hỗ trợ hiện tại.", true},
}};

// Returns null for a non-object as well as for an absent key, so callers can probe values of
// unknown shape, such as a thumbnails entry; the pointer lives only as long as `value`.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// A present value that is not a string counts as absent, so a numeric "title" falls back to the
// caller's default.
std::optional<std::string> text_member(const nlohmann::json& value, const char* key) {
  const nlohmann::json* found = member(value, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Prefers "thumbnail", else the last entry of "thumbnails": for [{url:a},{url:b}] it gives "b". If
// that last entry has no "url", the result is "" and earlier entries are not tried.
std::string thumbnail_of(const nlohmann::json& metadata) {
  if (auto thumbnail = text_member(metadata, "thumbnail")) return *thumbnail;
  const nlohmann::json* thumbnails = member(metadata, "thumbnails");
  if (thumbnails == nullptr || !thumbnails->is_array() || thumbnails->empty()) return "";
  return text_member(thumbnails->back(), "url").value_or("");
}

}  // namespace

// The first line that matches any row decides, and rows are compared in priority order only within
// that line. For lines "video unavailable" then "private video", the first line already matches,
// so the result is the unavailable text. With no matching line, the first line is quoted, or
// "unknown error" when there are no lines.
std::string analysis_error_text(std::string_view error_output) {
  auto lines = platform::split_lines(error_output);
  for (std::string_view line : lines) {
    std::string lowered = platform::lowercase_text(line);
    for (const auto& row : kErrorRows)
      if (row.matches(lowered)) return std::string(row.text);
  }
  return fmt::format("Không thể lấy thông tin video: {}",
                     lines.empty() ? std::string_view("unknown error") : lines.front());
}

// Defaults: id "", title "Unknown title", channel from "channel" then "uploader" then "Unknown
// channel", and the trimmed link as webpage_url. duration is set only for a JSON number and
// otherwise keeps VideoInfo's own default.
VideoInfo video_info_from_metadata(const nlohmann::json& metadata, std::string_view trimmed_url) {
  VideoInfo video;
  video.id = text_member(metadata, "id").value_or("");
  video.title = text_member(metadata, "title").value_or("Unknown title");
  video.thumbnail = thumbnail_of(metadata);
  if (const nlohmann::json* duration = member(metadata, "duration");
      duration != nullptr && duration->is_number())
    video.duration = duration->get<double>();
  video.channel = text_member(metadata, "channel")
                      .or_else([&] { return text_member(metadata, "uploader"); })
                      .value_or("Unknown channel");
  video.webpage_url = text_member(metadata, "webpage_url").value_or(std::string(trimmed_url));
  return video;
}

std::expected<VideoInfo, std::string> analyze_with_ytdlp(std::string_view url,
                                                         const std::filesystem::path& ytdlp) {
  // Trimming first means a link of only white space counts as empty, and the trimmed form is what
  // yt-dlp gets and what serves as the fallback webpage_url.
  std::string link = platform::trim_text(url);
  if (link.empty()) return std::unexpected(std::string("URL is empty"));

  // "--" keeps a link that looks like an option from being read as one.
  auto output = platform::run_process_output(ytdlp, {"--dump-json", "--no-playlist", "--", link});
  if (!output) return std::unexpected(fmt::format("yt-dlp launch error: {}", output.error()));

  // stderr is decoded lossily so that invalid bytes still produce a message, and it is logged in
  // full before being reduced to one user-facing text.
  if (output->exit_code != 0) {
    std::string errors = platform::decode_lossy(output->stderr_bytes);
    spdlog::warn("analyze_video failed for {}: {}", link, platform::trim_text(errors));
    return std::unexpected(analysis_error_text(errors));
  }

  // "--no-playlist" asks for a single video, so stdout is parsed as one JSON value.
  auto metadata = json::parse_value(platform::decode_lossy(output->stdout_bytes));
  if (!metadata)
    return std::unexpected(fmt::format("Cannot parse yt-dlp output: {}", metadata.error()));
  return video_info_from_metadata(*metadata, link);
}

}  // namespace vorin
