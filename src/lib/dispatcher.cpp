/*
 * Routes page command messages by name to handlers and answers each through its reply callback.
 * invoke_handler tries the core commands first, then the download group, then the update group,
 * and stops at the first group that claims the name; a name that no group claims yields false. The
 * helpers turn arguments and handler results into replies: member_argument and text_argument pull
 * out arguments, state_argument fetches the registered state, answer and answer_null map results
 * to JSON text or error text, and reply_invoke sends at most one reply per message.
 */
#include "lib/dispatcher.hpp"

#include <fmt/format.h>

#include "commands/download.hpp"
#include "commands/updater.hpp"
#include "json/kind.hpp"
#include "lib/app_state.hpp"
#include "lib/core_commands.hpp"

namespace vorin {

namespace {

// This text is placed between quotes without escaping, so it must never hold a quote or a
// backslash.
constexpr std::string_view kHealthText = "Lõi ứng dụng đang chạy bình thường.";

CommandReply settings_reply(const AppSettings& settings) { return serialize_settings(settings); }

// Returns true only when it handled the name and has already replied. Each error branch replies
// and returns true in one statement through the comma operator.
bool dispatch_core_command(AppHandle& app, CommandMessage& message) {
  const std::string& name = message.name;
  if (name == "health_check") {
    reply_invoke(message, fmt::format("\"{}\"", kHealthText));
  } else if (name == "cancel_download") {
    auto state = state_argument(app, name);
    if (!state) return reply_invoke(message, std::unexpected(state.error())), true;
    (*state)->cancel->store(true, std::memory_order_seq_cst);
    reply_invoke(message, std::string("null"));
  } else if (name == "get_settings") {
    reply_invoke(message, answer(get_settings(app), settings_reply));
  } else if (name == "save_settings") {
    auto member = member_argument(message, "settings");
    // The error reply wraps the reader's message in argument_error under the key "settings"; the
    // next check does the same for a settings value that does not fit the record.
    if (!member) return reply_invoke(message, std::unexpected(argument_error("settings", name, member.error()))), true;
    auto settings = settings_from_value(**member);
    if (!settings) return reply_invoke(message, std::unexpected(argument_error("settings", name, settings.error()))), true;
    reply_invoke(message, answer(save_settings(app, *settings), settings_reply));
  } else if (name == "get_tool_status") {
    auto state = state_argument(app, name);
    if (!state) return reply_invoke(message, std::unexpected(state.error())), true;
    reply_invoke(message, answer(get_tool_status(**state), [](const ToolStatus& status) -> CommandReply {
                   return serialize_tool_status(status);
                 }));
  } else if (name == "open_logs_folder") {
    reply_invoke(message, answer_null(open_logs_folder(app)));
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string argument_error(std::string_view key, std::string_view command, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::expected<const nlohmann::json*, std::string> member_argument(const CommandMessage& message,
                                                                  std::string_view key) {
  if (message.args.is_object()) {
    auto found = message.args.find(key);
    if (found != message.args.end()) return &*found;
  }
  // Reached both when args is not an object and when the key is absent, so the two cases give the
  // same message.
  return std::unexpected(fmt::format("command {} missing required key {}", message.name, key));
}

std::expected<std::string, std::string> text_argument(const CommandMessage& message,
                                                      std::string_view key) {
  auto member = member_argument(message, key);
  if (!member) return std::unexpected(argument_error(key, message.name, member.error()));
  auto text = json::text_value(**member);
  if (!text) return std::unexpected(argument_error(key, message.name, text.error()));
  return *text;
}

std::expected<std::shared_ptr<AppState>, std::string> state_argument(AppHandle& app,
                                                                     std::string_view command) {
  // When no state is registered, the reply reads "invalid args `state` for command `<name>`: state
  // not managed".
  if (auto state = app.state()) return state;
  return std::unexpected(argument_error("state", command, "state not managed"));
}

CommandReply answer_null(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return std::string("null");
}

// The callback is moved out and cleared before it runs, so a second call on the same message does
// nothing, even one made from inside the callback.
void reply_invoke(CommandMessage& message, CommandReply reply) {
  if (message.reply) {
    auto reply_once = std::move(message.reply);
    message.reply = nullptr;
    reply_once(std::move(reply));
  }
}

bool invoke_handler(AppHandle& app, CommandMessage& message) {
  return dispatch_core_command(app, message) || dispatch_download_command(app, message) ||
         dispatch_update_command(app, message);
}

// Behaves exactly like invoke_handler.
bool invoke_handler_call_once(AppHandle& app, CommandMessage& message) {
  return invoke_handler(app, message);
}

}  // namespace vorin
