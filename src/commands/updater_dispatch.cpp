/*
 * Maps the four update command names to bodies and runs the chosen body on a handle task that
 * answers with its result. Each body reads its arguments, calls the command with the build's
 * default GitHub API or self-update options, and serializes a success through answer.
 */
#include <memory>
#include <utility>

#include "commands/updater.hpp"
#include "json/write.hpp"
#include "lib/dispatcher.hpp"

namespace vorin {

namespace {

using Body = CommandReply (*)(AppHandle&, const CommandMessage&);

// A plain text result goes out as a JSON string, so quoting and escaping are added here.
std::string text_reply(const std::string& text) {
  return json::write_compact(nlohmann::ordered_json(text));
}

CommandReply run_check_ytdlp_update(AppHandle& app, const CommandMessage& message) {
  auto state = state_argument(app, message.name);
  if (!state) return std::unexpected(state.error());
  return answer(check_ytdlp_update(**state, default_github_api()), serialize_ytdlp_update_info);
}

CommandReply run_update_ytdlp(AppHandle& app, const CommandMessage& message) {
  auto state = state_argument(app, message.name);
  if (!state) return std::unexpected(state.error());
  return answer(update_ytdlp(**state, default_github_api()), text_reply);
}

// The application-update bodies read no argument from the message.
CommandReply run_check_app_update(AppHandle& app, const CommandMessage&) {
  return answer(check_app_update(app, default_self_update_options()), serialize_app_update_info);
}

CommandReply run_install_app_update(AppHandle& app, const CommandMessage&) {
  return answer(install_app_update(app, default_self_update_options()), text_reply);
}

// A name outside these four gives nullptr, which tells the dispatcher the command is not one of
// these.
Body body_of(std::string_view name) {
  if (name == "check_ytdlp_update") return run_check_ytdlp_update;
  if (name == "update_ytdlp") return run_update_ytdlp;
  if (name == "check_app_update") return run_check_app_update;
  if (name == "install_app_update") return run_install_app_update;
  return nullptr;
}

}  // namespace

bool dispatch_update_command(AppHandle& app, CommandMessage& message) {
  Body body = body_of(message.name);
  if (body == nullptr) return false;
  // The task takes the whole message; it gathers its argument and answers when it ends.
  auto task = std::make_shared<CommandMessage>(std::move(message));
  // The shared pointer keeps the moved message alive until reply_invoke has answered from the
  // task; the caller's message must not be used after this.
  app.spawn_async([&app, body, task] { reply_invoke(*task, body(app, *task)); });
  return true;
}

}  // namespace vorin
