#include "services/download/ytdlp_analysis.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <vector>

#include "json/strict.hpp"
#include "model/user_texts.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace vorin {

namespace {

struct ErrorRow {
  std::string_view pattern;
  std::string_view other_pattern;  // empty when the row has one
  std::string_view text;
  // The age row reads only yt-dlp's message, and "age" only as a whole word: not "page", not
  // "message", not a link holding "?age=18".
  bool age_check = false;

  bool matches(std::string_view line, std::string_view message) const {
    if (age_check)
      return message.find(pattern) != std::string_view::npos ||
             platform::contains_word(message, other_pattern);
    return line.find(pattern) != std::string_view::npos ||
           (!other_pattern.empty() && line.find(other_pattern) != std::string_view::npos);
  }
};

// Row order is priority: a line saying a video is both unavailable and private reads as private.
constexpr std::array<ErrorRow, 4> kErrorRows = {{
    {"private", "", kVideoPrivate},
    {"not available", "unavailable", kVideoUnavailable},
    {"not a valid url", "", kInvalidLink},
    {"inappropriate", "age", kAgeRestricted, true},
}};

// What a lower-cased error line says of the video itself: without the "[extractor] id: " that
// opens it, without the link and without any other web address, since yt-dlp writes the link
// as it found it (with the scheme it added, after a redirect). A blank stands for each cut, so
// that the words around it do not join.
std::string message_of(std::string_view line, std::string_view link) {
  for (std::string_view marker : {"error: ", "warning: "})
    if (line.starts_with(marker)) line.remove_prefix(marker.size());
  if (line.starts_with('[')) {
    // An id holds no blank, so the first blank after the extractor's name ends it.
    std::size_t id = line.find("] ");
    std::size_t blank = id == std::string_view::npos ? id : line.find(' ', id + 2);
    if (blank != std::string_view::npos && blank > id + 3 && line[blank - 1] == ':')
      line.remove_prefix(blank + 1);
  }
  std::string message(line);
  auto blank_out = [&](std::size_t at, std::size_t size) { message.replace(at, size, " "); };
  if (!link.empty())
    for (std::size_t at = message.find(link); at != std::string::npos;
         at = message.find(link, at + 1))
      blank_out(at, link.size());
  for (std::string_view scheme : {"http://", "https://"})
    for (std::size_t at = message.find(scheme); at != std::string::npos;
         at = message.find(scheme, at)) {
      std::size_t end = message.find_first_of(" \t", at);
      blank_out(at, (end == std::string::npos ? message.size() : end) - at);
    }
  return message;
}

const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const nlohmann::json& value, const char* key) {
  const nlohmann::json* found = member(value, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string thumbnail_of(const nlohmann::json& metadata) {
  if (auto thumbnail = text_member(metadata, "thumbnail")) return *thumbnail;
  const nlohmann::json* thumbnails = member(metadata, "thumbnails");
  if (thumbnails == nullptr || !thumbnails->is_array() || thumbnails->empty()) return "";
  return text_member(thumbnails->back(), "url").value_or("");
}

}  // namespace

std::string analysis_error_text(std::string_view error_output, std::string_view link) {
  auto lines = platform::split_lines(error_output);
  const std::string lowered_link = platform::lowercase_text(link);
  for (std::string_view line : lines) {
    std::string lowered = platform::lowercase_text(line);
    const std::string message = message_of(lowered, lowered_link);
    for (const auto& row : kErrorRows)
      if (row.matches(lowered, message)) return std::string(row.text);
  }
  return fmt::format(kCannotFetchVideoInfo,
                     lines.empty() ? std::string_view("unknown error") : lines.front());
}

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
  std::string link = platform::trim_text(url);
  if (link.empty()) return std::unexpected(std::string("URL is empty"));

  // "--" keeps a link that looks like an option from being read as one.
  auto output = platform::run_process_output(ytdlp, {"--dump-json", "--no-playlist", "--", link});
  if (!output) return std::unexpected(fmt::format("yt-dlp launch error: {}", output.error()));

  if (output->exit_code != 0) {
    std::string errors = platform::decode_lossy(output->stderr_bytes);
    spdlog::warn("analyze_video failed for {}: {}", link, platform::trim_text(errors));
    return std::unexpected(analysis_error_text(errors, link));
  }

  auto metadata = json::parse_value(platform::decode_lossy(output->stdout_bytes));
  if (!metadata)
    return std::unexpected(fmt::format("Cannot parse yt-dlp output: {}", metadata.error()));
  return video_info_from_metadata(*metadata, link);
}

}  // namespace vorin
