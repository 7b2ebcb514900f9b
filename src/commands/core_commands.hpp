/*
 * Declares the core command bodies the dispatcher calls; all but health_check answer a value or an
 * error text, and nodiscard keeps callers from dropping that error unread.
 */
#pragma once

#include <expected>
#include <string>

#include "model/app_handle.hpp"
#include "model/app_state.hpp"
#include "model/settings.hpp"
#include "model/tool_status.hpp"

namespace vorin {

// The sentence that says the core answers.
std::string health_check();
[[nodiscard]] std::expected<ToolStatus, std::string> get_tool_status(AppState& state);
[[nodiscard]] std::expected<void, std::string> open_logs_folder(AppHandle& app);
[[nodiscard]] std::expected<AppSettings, std::string> get_settings(AppHandle& app);
[[nodiscard]] std::expected<AppSettings, std::string> save_settings(AppHandle& app,
                                                                    const AppSettings& settings);

}  // namespace vorin
