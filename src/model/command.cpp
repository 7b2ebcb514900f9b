/*
 * Helpers for page commands: reply_invoke answers a CommandMessage at most once, and
 * member_argument fetches a required argument, wrapping a missing key in the shared argument_error
 * text.
 */
#include "model/command.hpp"

#include <fmt/format.h>

namespace vorin {

void reply_invoke(CommandMessage& message, CommandReply reply) {
  if (message.reply) {
    // The callback is moved out and cleared before it runs, so a second reply_invoke, even one
    // made from inside the callback, finds nothing to call.
    auto reply_once = std::move(message.reply);
    message.reply = nullptr;
    reply_once(std::move(reply));
  }
}

std::string argument_error(std::string_view key, std::string_view command,
                           std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::expected<const nlohmann::json*, std::string> member_argument(const nlohmann::json& args,
                                                                  std::string_view command,
                                                                  std::string_view key) {
  // Args that are not an object, such as an array or null, are reported as missing the key instead
  // of being searched.
  if (args.is_object()) {
    if (auto found = args.find(key); found != args.end()) return &*found;
  }
  // Example: key "url" for command "analyze_video" gives "invalid args `url` for command
  // `analyze_video`: command analyze_video missing required key url".
  return std::unexpected(argument_error(
      key, command, fmt::format("command {} missing required key {}", command, key)));
}

}  // namespace vorin
