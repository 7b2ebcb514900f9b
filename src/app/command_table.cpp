#include "app/command_table.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "app/command_args.hpp"
#include "commands/core_commands.hpp"
#include "commands/download_commands.hpp"
#include "commands/update_commands.hpp"
#include "json/write.hpp"
#include "model/queue_records.hpp"
#include "model/tool_status.hpp"
#include "model/update_info.hpp"

namespace vorin {

namespace {

constexpr std::string_view kHealthText = "Lõi ứng dụng đang chạy bình thường.";

// ---- the values a command answers, as JSON text ----

std::string json_reply(const std::string& text) { return json::quote(text); }
std::string json_reply(const VideoInfo& video) { return serialize_video_info(video); }
std::string json_reply(const QueueItem& item) { return serialize_queue_item(item); }
std::string json_reply(const std::vector<QueueItem>& queue) { return serialize_queue(queue); }
std::string json_reply(const AppSettings& settings) { return serialize_settings(settings); }
std::string json_reply(const ToolStatus& status) { return serialize_tool_status(status); }
std::string json_reply(const YtdlpUpdateInfo& info) { return serialize_ytdlp_update_info(info); }
std::string json_reply(const AppUpdateInfo& info) { return serialize_app_update_info(info); }

CommandReply to_reply(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return std::string("null");
}
template <class T>
CommandReply to_reply(const std::expected<T, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return json_reply(*result);
}

// ---- the arguments a command takes, each gathered by CommandArgs ----

struct StateArg {
  static auto get(const CommandArgs& args) { return args.state(); }
  static AppState& pass(std::shared_ptr<AppState>& state) { return *state; }
};
struct AppArg {
  static std::expected<AppHandle*, std::string> get(const CommandArgs& args) { return &args.app(); }
  static AppHandle& pass(AppHandle* app) { return *app; }
};
struct TextArg {
  std::string_view key;
  auto get(const CommandArgs& args) const { return args.text(key); }
  static std::string& pass(std::string& text) { return text; }
};
struct SettingsArg {
  static auto get(const CommandArgs& args) { return args.settings(); }
  static const AppSettings& pass(const AppSettings& settings) { return settings; }
};
struct VideoArg {
  static auto get(const CommandArgs& args) { return args.video(); }
  static const VideoInfo& pass(const VideoInfo& video) { return video; }
};

constexpr StateArg state;
constexpr AppArg app;
constexpr SettingsArg settings;
constexpr VideoArg video;
constexpr TextArg text(std::string_view key) { return {key}; }

// Gathers the arguments in order; the first that fails is the answer and nothing runs.
template <class Run>
CommandReply gather(const CommandArgs&, Run&& run) {
  return to_reply(run());
}
template <class Run, class Arg, class... Rest>
CommandReply gather(const CommandArgs& args, Run&& run, const Arg& arg, const Rest&... rest) {
  auto value = arg.get(args);
  if (!value) return std::unexpected(std::move(value.error()));
  return gather(
      args,
      [&](auto&&... later) {
        return run(Arg::pass(*value), std::forward<decltype(later)>(later)...);
      },
      rest...);
}

template <class Command, class... Args>
CommandHandler call(Command command, Args... wanted) {
  return [command, wanted...](AppHandle& handle, const CommandMessage& message) {
    CommandArgs args(handle, message);
    return gather(args, command, wanted...);
  };
}

// ---- commands whose whole body is here ----

std::expected<std::string, std::string> health_check() { return std::string(kHealthText); }

// No lock and no event: the runner and the worker act on the flag.
std::expected<void, std::string> cancel_download(AppState& state) {
  state.cancel->raise();
  return {};
}

// The update commands reach the hosts of the build settings.
auto check_ytdlp_update_command(AppState& state) {
  return check_ytdlp_update(state, default_github_api());
}
auto update_ytdlp_command(AppState& state) { return update_ytdlp(state, default_github_api()); }
auto check_app_update_command(AppHandle& handle) {
  return check_app_update(handle, default_self_update_options());
}
auto install_app_update_command(AppHandle& handle) {
  return install_app_update(handle, default_self_update_options());
}

}  // namespace

std::span<const CommandRow> command_table() {
  static const std::array<CommandRow, 16> kTable{{
      {"get_queue", Runs::on_command_thread, call(get_queue, state)},
      {"start_queue", Runs::on_command_thread, call(start_queue, app, state)},
      {"health_check", Runs::inline_call, call(health_check)},
      {"get_settings", Runs::on_command_thread, call(get_settings, app)},
      {"add_to_queue", Runs::on_command_thread,
       call(add_to_queue, state, app, video, text("format"), text("quality"))},
      {"update_ytdlp", Runs::as_task, call(update_ytdlp_command, state)},
      {"save_settings", Runs::on_command_thread, call(save_settings, app, settings)},
      // Waits for yt-dlp, so it must not hold the window.
      {"analyze_video", Runs::as_task, call(analyze_video, state, text("url"))},
      {"get_tool_status", Runs::on_command_thread, call(get_tool_status, state)},
      {"cancel_download", Runs::inline_call, call(cancel_download, state)},
      {"open_logs_folder", Runs::on_command_thread, call(open_logs_folder, app)},
      {"check_app_update", Runs::as_task, call(check_app_update_command, app)},
      {"remove_from_queue", Runs::on_command_thread,
       call(remove_from_queue, state, app, text("id"))},
      {"open_file_location", Runs::on_command_thread, call(open_file_location, text("path"))},
      {"check_ytdlp_update", Runs::as_task, call(check_ytdlp_update_command, state)},
      {"install_app_update", Runs::as_task, call(install_app_update_command, app)},
  }};
  return kTable;
}

}  // namespace vorin
