#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"
#include "lib/command.hpp"

namespace vorin {

// Takes a command message from the page. True for the application's commands (answered, or
// started as a task); false for any other name, leaving the message to the shell.
bool invoke_handler(AppHandle& app, CommandMessage& message);
bool invoke_handler_call_once(AppHandle& app, CommandMessage& message);

// "invalid args `{key}` for command `{command}`: {message}".
std::string argument_error(std::string_view key, std::string_view command,
                           std::string_view message);

// The member under `key`, or the reader message "command {} missing required key {}".
std::expected<const nlohmann::json*, std::string> member_argument(const CommandMessage& message,
                                                                  std::string_view key);
// A JSON string member. Fails with the whole argument-error text, ready to reply: for a missing
// key or for a member of another kind (the JSON reader's mismatch text).
std::expected<std::string, std::string> text_argument(const CommandMessage& message,
                                                      std::string_view key);

// Answers `message` with a handler's result: the JSON text, or the error text.
void reply_invoke(CommandMessage& message, CommandReply reply);

}  // namespace vorin
