#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorin {

// What ffprobe tells of a file.
struct MediaFacts {
  bool opened = false;
  bool has_audio = false;
  bool has_video = false;
  std::optional<double> stated_seconds;  // the length the container gives
  std::optional<double> read_seconds;    // where the last audio packet read ends
  bool unfinished_header = false;        // an MP3 whose encoder never wrote its frame count
};

enum class MediaVerdict {
  whole,        // this video's file, as far as a look can tell
  broken,       // no whole media file at all: empty, unreadable, or shorter than it says
  other_length  // a whole file, but not as long as this video
};

// Judges the facts of a download in `format` of a video that the analysis gave
// `expected_seconds`. mp3 and m4a promise sound; any other format video and sound.
MediaVerdict judge_media(const MediaFacts& facts, std::string_view format,
                         std::optional<double> expected_seconds);

// Whether the first bytes of a file are those of an MP3 whose encoder stopped before its end: the
// Xing or Info tag of its first frame counts no frame.
bool unfinished_mp3_header(std::string_view head);

// How far a length may stray from another: 2 s, or 2 % of a long one.
double length_tolerance(double seconds);

// Asks `ffprobe` about `file`; fails with the os-error text when it cannot be run.
[[nodiscard]] std::expected<MediaFacts, std::string> probe_media(
    const std::filesystem::path& ffprobe, const std::filesystem::path& file);

}  // namespace vorin
