#pragma once

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace vorin {

// A reply: the value as JSON text, or the error text (sent to the page as a rejection).
using CommandReply = std::expected<std::string, std::string>;

struct CommandMessage {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  // Answers the message; called once, from any thread.
  std::function<void(CommandReply)> reply;
};

}  // namespace vorin
