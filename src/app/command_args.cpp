/*
 * Reads named members of one command message's arguments and turns each into a typed value, while
 * the state comes from the application handle rather than the message. Every failure is wrapped by
 * argument_error with the member key and the command name, so the error text is already the reply
 * to send. The text, settings and video readers each look the member up through member first, then
 * convert it with their own parser.
 */
#include "app/command_args.hpp"

#include <fmt/format.h>

#include "json/kind.hpp"

namespace vorin {

std::expected<const nlohmann::json*, std::string> CommandArgs::member(std::string_view key) const {
  return member_argument(message_.args, message_.name, key);
}

std::expected<std::shared_ptr<AppState>, std::string> CommandArgs::state() const {
  if (auto state = app_.state()) return state;
  std::string why = app_.state_missing_reason();
  // When the handle gives a reason, it follows the words "state not managed"; an empty reason
  // leaves those words alone.
  return std::unexpected(argument_error(
      "state", message_.name,
      why.empty() ? std::string("state not managed") : fmt::format("state not managed: {}", why)));
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  auto value = member(key);
  // The lookup error is passed on as it is, without a second argument_error wrap.
  if (!value) return std::unexpected(value.error());
  auto text = json::text_value(**value);
  if (!text) return std::unexpected(argument_error(key, message_.name, text.error()));
  return text;
}

std::expected<AppSettings, std::string> CommandArgs::settings() const {
  auto value = member("settings");
  if (!value) return std::unexpected(value.error());
  auto settings = settings_from_value(**value);
  if (!settings)
    return std::unexpected(argument_error("settings", message_.name, settings.error()));
  return settings;
}

std::expected<VideoInfo, std::string> CommandArgs::video() const {
  auto value = member("video");
  if (!value) return std::unexpected(value.error());
  auto video = video_info_from_value(**value);
  if (!video) return std::unexpected(argument_error("video", message_.name, video.error()));
  return video;
}

}  // namespace vorin
