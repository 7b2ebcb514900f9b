#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vorin {

// A reply: the value as JSON text, or the error text (sent to the page as a rejection).
using CommandReply = std::expected<std::string, std::string>;

struct CommandMessage {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  // Answers the message; called once, from any thread.
  std::function<void(CommandReply)> reply;
};

// Answers `message`; a message that has been answered already stays as it was.
void reply_invoke(CommandMessage& message, CommandReply reply);

// "invalid args `{key}` for command `{command}`: {message}".
std::string argument_error(std::string_view key, std::string_view command,
                           std::string_view message);

// The member under `key`; when missing, the argument error around the reader message
// "command {} missing required key {}".
[[nodiscard]] std::expected<const nlohmann::json*, std::string> member_argument(
    const nlohmann::json& args, std::string_view command, std::string_view key);

}  // namespace vorin
