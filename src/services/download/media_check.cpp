#include "services/download/media_check.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace vorin {

namespace fs = std::filesystem;

namespace {

std::optional<double> number(std::string_view text) {
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// "key=value" out of one section line such as "format|duration=3.000000".
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
  for (std::size_t start = 0; start < line.size();) {
    std::size_t bar = line.find('|', start);
    std::string_view part = line.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (part.size() > key.size() && part.starts_with(key) && part[key.size()] == '=')
      return part.substr(key.size() + 1);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return std::nullopt;
}

// Runs ffprobe and hands each line of its standard output to `take`; its error stream is read
// and dropped. Answers the exit code.
template <class Take>
[[nodiscard]] std::expected<int, std::string> each_line(const fs::path& ffprobe,
                                                        const std::vector<std::string>& args,
                                                        Take take) {
  auto child = platform::spawn_process(ffprobe, args);
  if (!child) return std::unexpected(child.error());
  platform::WakeFlag never;
  {
    platform::ChildMonitor monitor(*child, never);
    for (auto event = monitor.next(); event.kind != platform::ChildMonitor::Event::Kind::ended;
         event = monitor.next())
      if (event.kind == platform::ChildMonitor::Event::Kind::line &&
          event.stream == platform::ChildStream::output)
        take(platform::trim_text_view(event.line));
  }
  return platform::wait_process(*child);
}

std::uint32_t big_endian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (char c : bytes.substr(0, 4)) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

// Enough for the ID3 tag ffmpeg writes before the first frame.
constexpr std::size_t kHeadBytes = 64 * 1024;

}  // namespace

bool unfinished_mp3_header(std::string_view head) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(head[at]); };
  std::size_t start = 0;
  if (head.starts_with("ID3") && head.size() >= 10) {
    // Its size in four bytes of seven bits, after a header of ten; a footer of ten may follow.
    start = 10 + (std::size_t{byte(6) & 0x7Fu} << 21 | std::size_t{byte(7) & 0x7Fu} << 14 |
                  std::size_t{byte(8) & 0x7Fu} << 7 | std::size_t{byte(9) & 0x7Fu});
    if (byte(5) & 0x10) start += 10;
  }
  if (start + 4 > head.size() || byte(start) != 0xFF || (byte(start + 1) & 0xE0) != 0xE0)
    return false;
  // The tag follows the frame header and side information of 9 to 32 bytes.
  std::string_view frame = head.substr(start + 4, 48);
  for (std::string_view tag : {std::string_view("Xing"), std::string_view("Info")}) {
    std::size_t at = frame.find(tag);
    if (at == std::string_view::npos || at + 12 > frame.size()) continue;
    const bool counts_frames = (big_endian(frame.substr(at + 4)) & 1) != 0;
    return counts_frames && big_endian(frame.substr(at + 8)) == 0;
  }
  return false;
}

double length_tolerance(double seconds) { return std::max(2.0, 0.02 * seconds); }

MediaVerdict judge_media(const MediaFacts& facts, std::string_view format,
                         std::optional<double> expected_seconds) {
  const bool wants_video = format != "mp3" && format != "m4a";
  if (!facts.opened || !facts.has_audio || (wants_video && !facts.has_video) ||
      !facts.read_seconds || facts.unfinished_header)
    return MediaVerdict::broken;
  // A file cut after it was written still states its whole length.
  if (facts.stated_seconds &&
      *facts.stated_seconds - *facts.read_seconds > length_tolerance(*facts.stated_seconds))
    return MediaVerdict::broken;
  if (expected_seconds &&
      std::abs(*facts.read_seconds - *expected_seconds) > length_tolerance(*expected_seconds))
    return MediaVerdict::other_length;
  return MediaVerdict::whole;
}

std::expected<MediaFacts, std::string> probe_media(const fs::path& ffprobe, const fs::path& file) {
  // Named by protocol, so that no name is read as an option or as another protocol.
  std::error_code ignored;
  const std::string path = "file:" + platform::path_text(fs::absolute(file, ignored));
  MediaFacts facts;
  auto streams = each_line(
      ffprobe,
      {"-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of", "compact", path},
      [&](std::string_view line) {
        if (line.starts_with("stream|")) {
          auto type = field(line, "codec_type");
          facts.has_audio |= type == "audio";
          facts.has_video |= type == "video";
        } else if (line.starts_with("format|")) {
          if (auto duration = field(line, "duration")) facts.stated_seconds = number(*duration);
        }
      });
  if (!streams) return std::unexpected(streams.error());
  facts.opened = *streams == 0;
  if (!facts.opened || !facts.has_audio) return facts;
  if (auto head = platform::file_read_head(file, kHeadBytes))
    facts.unfinished_header = unfinished_mp3_header(*head);

  // The packets themselves say how much of the sound is there, whatever the header claims.
  auto packets = each_line(ffprobe,
                           {"-v", "error", "-select_streams", "a:0", "-show_entries",
                            "packet=pts_time,duration_time", "-of", "csv=p=0", path},
                           [&](std::string_view line) {
                             std::size_t comma = line.find(',');
                             if (comma == std::string_view::npos) return;
                             auto start = number(line.substr(0, comma));
                             std::string_view rest = line.substr(comma + 1);
                             auto length = number(rest.substr(0, rest.find(',')));
                             if (!start) return;
                             double end = *start + length.value_or(0.0);
                             facts.read_seconds = std::max(facts.read_seconds.value_or(end), end);
                           });
  if (!packets) return std::unexpected(packets.error());
  if (*packets != 0) facts.read_seconds.reset();
  return facts;
}

}  // namespace vorin
