#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"
#include "lib/command.hpp"

namespace vorin {

struct AppState;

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

// The state the setup step registered; it exists before the first page message.
std::expected<std::shared_ptr<AppState>, std::string> state_argument(AppHandle& app,
                                                                     std::string_view command);

// Answers `message` with a handler's result: the JSON text, or the error text.
void reply_invoke(CommandMessage& message, CommandReply reply);

// A handler's result as a reply: its value through `write`, or its error text unchanged.
template <class T, class Writer>
CommandReply answer(const std::expected<T, std::string>& result, Writer write) {
  if (!result) return std::unexpected(result.error());
  return write(*result);
}
// A handler that returns nothing answers null.
CommandReply answer_null(const std::expected<void, std::string>& result);

}  // namespace vorin
