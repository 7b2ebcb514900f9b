#pragma once

#include <expected>
#include <string>

#include "model/app_handle.hpp"
#include "model/settings.hpp"

namespace vorin {

// A first run writes the defaults, so the user finds a config.json to edit. A damaged or
// unreadable one (bytes that are not UTF-8, a link that leads nowhere, a pipe) is no reason not
// to start: the defaults stand in, the log says why, and the save that replaces it keeps the old
// file as config.json.bad, or config.json.bad.N when that name is taken. A file far larger than
// any settings file counts as damaged and is never read whole. A save replaces config.json
// whole or not at all.
[[nodiscard]] std::expected<AppSettings, std::string> read_settings(AppHandle& app);
[[nodiscard]] std::expected<void, std::string> write_settings(AppHandle& app,
                                                              const AppSettings& settings);

}  // namespace vorin
