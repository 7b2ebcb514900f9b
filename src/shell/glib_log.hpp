#pragma once

#include <glib.h>
#include <spdlog/common.h>

namespace vorin::shell {

// The application log's level for a GLib, GTK or WebKit record.
spdlog::level::level_enum glib_log_level(GLogLevelFlags flags);

// Sends every GLib, GTK and WebKit record of this process into the application's log, where
// the same level filter and layout apply. Call once, before the toolkit starts.
void forward_glib_log();

}  // namespace vorin::shell
