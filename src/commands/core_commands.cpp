/*
 * Thin command bodies for the core: the health sentence, a copy of the tool status taken under its
 * lock, revealing the logs folder, and reading and writing the settings. Each failure becomes the
 * error text the caller answers with, and save_settings answers with the settings it has just
 * written.
 */
#include "commands/core_commands.hpp"

#include <fmt/format.h>

#include "model/user_texts.hpp"
#include "platform/files.hpp"
#include "platform/reveal.hpp"
#include "services/data_folders.hpp"
#include "services/settings_store.hpp"

namespace vorin {

std::string health_check() { return std::string(kCoreRunning); }

std::expected<ToolStatus, std::string> get_tool_status(AppState& state) {
  auto status = state.tool_status.lock();
  // A lock that cannot be taken is reported in the tool-status lock's own wording, not as an empty
  // status.
  if (!status) return std::unexpected(tool_status_lock_error(status.error()));
  return **status;
}

std::expected<void, std::string> open_logs_folder(AppHandle& app) {
  auto folder = app_logs_dir(app);
  if (!folder) return std::unexpected(folder.error());
  // The file manager is asked even when the folder could not be made.
  (void)platform::dir_create_all(*folder);
  if (auto shown = platform::reveal_folder(*folder); !shown)
    return std::unexpected(fmt::format(kCannotOpenLogsFolder, shown.error()));
  return {};
}

std::expected<AppSettings, std::string> get_settings(AppHandle& app) { return read_settings(app); }

std::expected<AppSettings, std::string> save_settings(AppHandle& app, const AppSettings& settings) {
  if (auto written = write_settings(app, settings); !written)
    return std::unexpected(written.error());
  // Answers with the settings as passed in, not as read back from storage.
  return settings;
}

}  // namespace vorin
