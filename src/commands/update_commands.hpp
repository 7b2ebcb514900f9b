/*
 * Declares the update command bodies: checking and replacing yt-dlp through a GitHubApi, and
 * checking and installing the application's own update through SelfUpdateOptions. Each answers a
 * value or an error text; both install commands answer the version they installed as text.
 */
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "model/app_handle.hpp"
#include "model/app_state.hpp"
#include "model/update_info.hpp"
#include "services/update/self_update.hpp"
#include "services/update/ytdlp_update.hpp"

namespace vorin {

// The command bodies. The dispatcher passes the build settings; tests pass loopback servers.
[[nodiscard]] std::expected<YtdlpUpdateInfo, std::string> check_ytdlp_update(AppState& state,
                                                                             const GitHubApi& api);
[[nodiscard]] std::expected<std::string, std::string> update_ytdlp(AppState& state,
                                                                   const GitHubApi& api);
[[nodiscard]] std::expected<AppUpdateInfo, std::string> check_app_update(
    AppHandle& app, const SelfUpdateOptions& options);
[[nodiscard]] std::expected<std::string, std::string> install_app_update(
    AppHandle& app, const SelfUpdateOptions& options);

}  // namespace vorin
