/*
 * Maps each command name to a handler that gathers the command's arguments from CommandArgs, calls
 * the command function and turns its result into a CommandReply: the JSON text of the value, or
 * the error text. The json_reply overloads serialize each result type, and to_reply unwraps an
 * expected result into that form. with_state serves the commands whose only argument is the state.
 * command_table lists every command once, with whether it is answered in the dispatcher's call or
 * as a task, and whether it waits for the tool bootstrap.
 */
#include "app/command_table.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "commands/core_commands.hpp"
#include "commands/download_commands.hpp"
#include "commands/update_commands.hpp"
#include "json/write.hpp"
#include "model/queue_records.hpp"
#include "model/tool_status.hpp"
#include "model/update_info.hpp"

namespace vorin {

namespace {

// ---- the values a command answers, as JSON text ----

std::string json_reply(const std::string& text) { return json::quote(text); }
// to_reply picks among these overloads by the command's result type, so a command that returns a
// type with no overload here does not compile.
std::string json_reply(const VideoInfo& video) { return serialize_video_info(video); }
std::string json_reply(const QueueItem& item) { return serialize_queue_item(item); }
std::string json_reply(const std::vector<QueueItem>& queue) { return serialize_queue(queue); }
std::string json_reply(const AppSettings& settings) { return serialize_settings(settings); }
std::string json_reply(const ToolStatus& status) { return serialize_tool_status(status); }
std::string json_reply(const YtdlpUpdateInfo& info) { return serialize_ytdlp_update_info(info); }
std::string json_reply(const AppUpdateInfo& info) { return serialize_app_update_info(info); }

// A void success has no value to serialize, so the reply is the JSON literal null; a failure's
// text is passed on unchanged.
[[nodiscard]] CommandReply to_reply(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return std::string("null");
}
template <class T>
[[nodiscard]] CommandReply to_reply(const std::expected<T, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return json_reply(*result);
}

// The state is the first argument that can be missing in every command that takes it, so a
// command whose body is one call on it answers why it is missing, or runs.
template <class Command>
[[nodiscard]] CommandReply with_state(const CommandArgs& args, Command command) {
  auto state = args.state();
  if (!state) return std::unexpected(state.error());
  // The command's own error reaches the page the same way as a missing state.
  return to_reply(command(**state));
}

// ---- one handler a command: its arguments in the order they are gathered ----

[[nodiscard]] CommandReply invoke_get_queue(const CommandArgs& args) {
  // get_queue takes only the state, so it is passed as it is. Commands that also need the handle
  // or a fixed option are wrapped in a lambda, as in start_queue below.
  return with_state(args, get_queue);
}

[[nodiscard]] CommandReply invoke_start_queue(const CommandArgs& args) {
  return with_state(args, [&](AppState& state) { return start_queue(args.app(), state); });
}

[[nodiscard]] CommandReply invoke_health_check(const CommandArgs&) {
  // health_check's value goes straight to json_reply instead of to_reply, so it is not an expected
  // and this handler has no error path.
  return json_reply(health_check());
}

[[nodiscard]] CommandReply invoke_get_settings(const CommandArgs& args) {
  return to_reply(get_settings(args.app()));
}

[[nodiscard]] CommandReply invoke_add_to_queue(const CommandArgs& args) {
  // Arguments are gathered in the order state, video, format, quality, and the first failure is
  // the reply. For example, a missing "format" means "quality" is never read and add_to_queue
  // never runs.
  auto state = args.state();
  if (!state) return std::unexpected(state.error());
  auto video = args.video();
  if (!video) return std::unexpected(video.error());
  auto format = args.text("format");
  if (!format) return std::unexpected(format.error());
  auto quality = args.text("quality");
  if (!quality) return std::unexpected(quality.error());
  return to_reply(
      add_to_queue(**state, args.app(), *video, std::move(*format), std::move(*quality)));
}

[[nodiscard]] CommandReply invoke_save_settings(const CommandArgs& args) {
  auto settings = args.settings();
  if (!settings) return std::unexpected(settings.error());
  // The state is not needed here; the settings are saved through the handle alone.
  return to_reply(save_settings(args.app(), *settings));
}

[[nodiscard]] CommandReply invoke_analyze_video(const CommandArgs& args) {
  auto state = args.state();
  if (!state) return std::unexpected(state.error());
  auto url = args.text("url");
  if (!url) return std::unexpected(url.error());
  return to_reply(analyze_video(**state, *url));
}

[[nodiscard]] CommandReply invoke_get_tool_status(const CommandArgs& args) {
  return with_state(args, get_tool_status);
}

[[nodiscard]] CommandReply invoke_cancel_download(const CommandArgs& args) {
  auto state = args.state();
  if (!state) return std::unexpected(state.error());
  // Once the state exists, the reply is always null, whatever cancel_download does.
  cancel_download(**state);
  return std::string("null");
}

[[nodiscard]] CommandReply invoke_open_logs_folder(const CommandArgs& args) {
  return to_reply(open_logs_folder(args.app()));
}

[[nodiscard]] CommandReply invoke_remove_from_queue(const CommandArgs& args) {
  auto state = args.state();
  if (!state) return std::unexpected(state.error());
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  return to_reply(remove_from_queue(**state, args.app(), *id));
}

[[nodiscard]] CommandReply invoke_open_file_location(const CommandArgs& args) {
  // No state is needed; only the "path" member is read.
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  return to_reply(open_file_location(*path));
}

// ---- the update commands, which reach the hosts of the build settings ----

[[nodiscard]] CommandReply invoke_update_ytdlp(const CommandArgs& args) {
  // Each call builds the GitHub API from the defaults of the build settings.
  return with_state(args,
                    [](AppState& state) { return update_ytdlp(state, default_github_api()); });
}

[[nodiscard]] CommandReply invoke_check_app_update(const CommandArgs& args) {
  // The app update commands use the handle and the default self-update options, never the state,
  // so they do not wait for the tools even though they run as tasks.
  return to_reply(check_app_update(args.app(), default_self_update_options()));
}

[[nodiscard]] CommandReply invoke_check_ytdlp_update(const CommandArgs& args) {
  return with_state(
      args, [](AppState& state) { return check_ytdlp_update(state, default_github_api()); });
}

[[nodiscard]] CommandReply invoke_install_app_update(const CommandArgs& args) {
  return to_reply(install_app_update(args.app(), default_self_update_options()));
}

}  // namespace

std::span<const CommandRow> command_table() {
  // The table is a static constexpr array, so the span returned below refers to storage that lasts
  // the whole run. Rows with Runs::as_task are the commands that reach the network or run yt-dlp.
  // Waits::for_tools marks those that read the tool status or run a tool.
  static constexpr auto kTable = std::to_array<CommandRow>({
      {"get_queue", Runs::in_call, invoke_get_queue},
      {"start_queue", Runs::in_call, invoke_start_queue, Waits::for_tools},
      {"health_check", Runs::in_call, invoke_health_check},
      {"get_settings", Runs::in_call, invoke_get_settings},
      {"add_to_queue", Runs::in_call, invoke_add_to_queue},
      {"update_ytdlp", Runs::as_task, invoke_update_ytdlp, Waits::for_tools},
      {"save_settings", Runs::in_call, invoke_save_settings},
      // Waits for yt-dlp, so it must not hold the window.
      {"analyze_video", Runs::as_task, invoke_analyze_video, Waits::for_tools},
      {"get_tool_status", Runs::in_call, invoke_get_tool_status, Waits::for_tools},
      {"cancel_download", Runs::in_call, invoke_cancel_download},
      {"open_logs_folder", Runs::in_call, invoke_open_logs_folder},
      {"check_app_update", Runs::as_task, invoke_check_app_update},
      {"remove_from_queue", Runs::in_call, invoke_remove_from_queue},
      {"open_file_location", Runs::in_call, invoke_open_file_location},
      {"check_ytdlp_update", Runs::as_task, invoke_check_ytdlp_update, Waits::for_tools},
      {"install_app_update", Runs::as_task, invoke_install_app_update},
  });
  return kTable;
}

}  // namespace vorin
