/*
 * Declares VideoInfo, whose six fields are compared member by member through the defaulted ==, and
 * the functions that turn it into JSON and read it back.
 */
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vorin {

struct VideoInfo {
  std::string id;
  std::string title;
  std::string thumbnail;
  std::optional<double> duration;
  std::string channel;
  std::string webpage_url;

  bool operator==(const VideoInfo&) const = default;
};

// The label passed to the reading schema in video_info.cpp.
inline constexpr std::string_view expecting_video_info = "struct VideoInfo";

// The JSON object, for records that hold a video (QueueItem).
nlohmann::ordered_json video_info_json(const VideoInfo& video);
std::string serialize_video_info(const VideoInfo& video);
[[nodiscard]] std::expected<VideoInfo, std::string> video_info_from_value(
    const nlohmann::json& value);

}  // namespace vorin
