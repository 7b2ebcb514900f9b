#include "app/setup.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <memory>

#include "app/logging.hpp"
#include "commands/download_commands.hpp"
#include "json/kind.hpp"
#include "model/app_state.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "services/data_folders.hpp"
#include "services/tool_bootstrap.hpp"
#include "services/update/ytdlp_replacement.hpp"

namespace vorin {

namespace {

// How long the end waits for the running download to stop: killing yt-dlp and cleaning up takes
// moments; this only keeps a run that does not end (a file system that hangs) from holding the
// application's end for ever.
constexpr std::chrono::seconds kEndLimit(5);

// What the writers of config.json, tools.json and the tools leave behind when the program is
// stopped in the middle of a write, and the download of a yt-dlp update stopped before its
// install. Another instance of the program may be writing at this moment: only what no writer
// holds goes. A yt-dlp update holds the tools folder for as long as it runs.
void remove_unfinished_files(const AppHandle& app) {
  if (auto config = config_file_path(app))
    (void)platform::remove_unfinished_writes(config->parent_path());
  if (auto tools = app_tools_dir(app)) {
    (void)platform::remove_unfinished_writes(*tools);
    if (auto hold = platform::FolderLock::try_take(*tools); hold && *hold)
      (void)platform::file_delete(ytdlp_temp_path(*tools));
  }
}

// The tools found, or the empty status when the bootstrap failed. One that throws has failed
// too: the page still gets its state, with the tools not ready.
ToolStatus found_tools(AppHandle& app) {
  try {
    remove_unfinished_files(app);
    auto found = bootstrap_tools(app);
    if (found) return std::move(*found);
    spdlog::warn("Tool bootstrap failed: {}", found.error());
  } catch (const std::exception& e) {
    spdlog::warn("Tool bootstrap failed: {}", e.what());
  }
  return {};
}

// Stores what the bootstrap found, then lets the commands that waited for the tools run.
void install_tools(AppHandle& app, AppState& state) {
  ToolStatus status = found_tools(app);
  spdlog::info("Tools ready - yt-dlp: {}, ffmpeg: {}", debug_optional(status.yt_dlp_version),
               debug_optional(status.ffmpeg_version));
  if (auto held = state.tool_status.lock()) **held = std::move(status);
  state.tools.set_known();
}

bool start_logging(const AppHandle& app) {
  auto folder = app_logs_dir(app);
  if (!folder) return false;
  if (!platform::dir_create_all(*folder)) return false;
  if (!install_logging(*folder)) return false;
  prune_log_files(*folder, platform::system_time_now());
  return true;
}

}  // namespace

std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  // A type error quotes a text in the same debug form, after the word "string ".
  constexpr std::string_view kKindWord = "string ";
  std::string quoted = json::kind_string(*value);
  return fmt::format("Some({})", std::string_view(quoted).substr(kKindWord.size()));
}

void setup_app(AppHandle& app) {
  // No logs folder: a logger without sinks lets the run go on rather than fail the start.
  if (!start_logging(app))
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>(std::string(kLoggerName), spdlog::sinks_init_list{}));
  spdlog::info("App starting");

  // The state comes at once, so that the page's commands are answered from the start; those
  // that need the tools wait until the bootstrap, on a thread of its own, has stored them.
  // Logging is set up here, before that thread, since the process-wide logger must not be
  // swapped while another thread writes to it.
  auto state = std::make_shared<AppState>(ToolStatus{}, false);
  app.manage_state(state);
  auto tools = [&app, state] { install_tools(app, *state); };
  if (!app.spawn_async(tools)) tools();
}

void end_app(AppHandle& app) {
  std::shared_ptr<AppState> state = app.state();
  if (!state) return;
  if (!end_downloads(*state, kEndLimit))
    spdlog::warn("The running download did not stop within {} s", kEndLimit.count());
}

}  // namespace vorin
