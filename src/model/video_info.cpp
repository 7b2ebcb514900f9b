/*
 * Converts VideoInfo to and from JSON. video_info_json builds an ordered object with six keys in a
 * fixed order and writes an absent duration as null; serialize_video_info writes that object
 * compactly; video_info_from_value reads a JSON value back through a schema that is built once.
 */
#include "model/video_info.hpp"

#include "json/strict.hpp"
#include "json/write.hpp"

namespace vorin {

namespace {

const json::RecordSchema<VideoInfo>& video_info_schema() {
  // Built on the first call and kept for the rest of the program. Its keys match those
  // video_info_json writes: duration is declared with optional_number, the other five with text.
  static const auto schema = json::RecordSchema<VideoInfo>(std::string(expecting_video_info))
                                 .text("id", &VideoInfo::id)
                                 .text("title", &VideoInfo::title)
                                 .text("thumbnail", &VideoInfo::thumbnail)
                                 .optional_number("duration", &VideoInfo::duration)
                                 .text("channel", &VideoInfo::channel)
                                 .text("webpage_url", &VideoInfo::webpage_url);
  return schema;
}

}  // namespace

nlohmann::ordered_json video_info_json(const VideoInfo& video) {
  return {
      {"id", video.id},
      {"title", video.title},
      {"thumbnail", video.thumbnail},
      {"duration", json::or_null(video.duration)},
      {"channel", video.channel},
      {"webpage_url", video.webpage_url},
  };
}

std::string serialize_video_info(const VideoInfo& video) {
  return json::write_compact(video_info_json(video));
}

std::expected<VideoInfo, std::string> video_info_from_value(const nlohmann::json& value) {
  return video_info_schema().read_value(value);
}

}  // namespace vorin
