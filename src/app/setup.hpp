#pragma once

#include <optional>
#include <string>

#include "model/app_handle.hpp"

namespace vorin {

// Logging and pruning here; the clean-up of unfinished writes, the tools and last the managed
// state on a task of the handle, so the window need not wait for the probes. Every failure is
// absorbed, so the window always opens.
void setup_app(AppHandle& app);

// The application's last step before its process ends: the running download is stopped as a
// cancel stops it, with its clean-up. It waits a few seconds at most, so that the end never hangs;
// what is still running then goes with the process.
void end_app(AppHandle& app);

// `Some("text")` or `None`, the debug form used in the tools line.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace vorin
