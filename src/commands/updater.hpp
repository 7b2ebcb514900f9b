#pragma once

#include <expected>
#include <optional>
#include <string>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/command.hpp"
#include "services/self_update.hpp"
#include "services/updater.hpp"

namespace vorin {

// The update arms of the dispatcher, each started as an asynchronous task: check_ytdlp_update,
// update_ytdlp, check_app_update, install_app_update. False for any other name.
bool dispatch_update_command(AppHandle& app, CommandMessage& message);

struct YtdlpUpdateInfo {
  std::string current;
  std::string latest;
  bool update_available = false;

  bool operator==(const YtdlpUpdateInfo&) const = default;
};

struct AppUpdateInfo {
  bool configured = false;
  std::string current;
  std::optional<std::string> latest;
  bool update_available = false;
  std::optional<std::string> notes;
  std::optional<std::string> message;

  bool operator==(const AppUpdateInfo&) const = default;
};

std::string serialize_ytdlp_update_info(const YtdlpUpdateInfo& info);
std::string serialize_app_update_info(const AppUpdateInfo& info);

// The command bodies. The dispatcher passes the build settings; tests pass loopback servers.
std::expected<YtdlpUpdateInfo, std::string> check_ytdlp_update(AppState& state,
                                                               const GitHubApi& api);
std::expected<std::string, std::string> update_ytdlp(AppState& state, const GitHubApi& api);
std::expected<AppUpdateInfo, std::string> check_app_update(AppHandle& app,
                                                           const SelfUpdateOptions& options);
std::expected<std::string, std::string> install_app_update(AppHandle& app,
                                                           const SelfUpdateOptions& options);

}  // namespace vorin
