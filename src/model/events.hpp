#pragma once

#include <string_view>

#include "model/app_handle.hpp"

namespace vorin {

// The events the page hears from the core.
inline constexpr std::string_view kQueueUpdated = "queue-updated";
inline constexpr std::string_view kDownloadProgress = "download-progress";
inline constexpr std::string_view kDownloadLog = "download-log";

// The page reads the whole queue again on this event, so it carries nothing.
inline void emit_queue_updated(AppHandle& app) { app.emit_event(kQueueUpdated, "null"); }

}  // namespace vorin
