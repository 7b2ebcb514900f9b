#pragma once

#include <expected>
#include <string>

#include "model/app_handle.hpp"
#include "model/settings.hpp"

namespace vorin {

// config.json: a missing file is created with the defaults; an unreadable text gives them, with
// a warning in the log, and is kept as config.json.bad by the save that replaces it.
std::expected<AppSettings, std::string> read_settings(AppHandle& app);
std::expected<void, std::string> write_settings(AppHandle& app, const AppSettings& settings);

}  // namespace vorin
