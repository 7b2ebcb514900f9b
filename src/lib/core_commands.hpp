/*
 * Declares the core command handlers the dispatcher calls by name; each takes the shared state or
 * the application handle and returns its result or an error text.
 */
#pragma once

#include <expected>
#include <string>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/settings.hpp"
#include "lib/tool_status.hpp"

namespace vorin {

std::expected<ToolStatus, std::string> get_tool_status(AppState& state);
std::expected<void, std::string> open_logs_folder(AppHandle& app);
std::expected<AppSettings, std::string> get_settings(AppHandle& app);
std::expected<AppSettings, std::string> save_settings(AppHandle& app, const AppSettings& settings);

}  // namespace vorin
