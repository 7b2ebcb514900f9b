#include "app/setup.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <memory>

#include "app/logging.hpp"
#include "json/kind.hpp"
#include "model/app_state.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "services/data_folders.hpp"
#include "services/tool_bootstrap.hpp"

namespace vorin {

namespace {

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
  // Without a logs folder the records of the whole run are discarded.
  if (!start_logging(app))
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>(std::string(kLoggerName), spdlog::sinks_init_list{}));
  spdlog::info("App starting");

  ToolStatus status;
  if (auto found = bootstrap_tools(app)) {
    status = std::move(*found);
  } else {
    spdlog::warn("Tool bootstrap failed: {}", found.error());
  }
  spdlog::info("Tools ready - yt-dlp: {}, ffmpeg: {}", debug_optional(status.yt_dlp_version),
               debug_optional(status.ffmpeg_version));

  app.manage_state(std::make_shared<AppState>(std::move(status)));
}

}  // namespace vorin
