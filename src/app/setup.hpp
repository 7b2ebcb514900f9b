#pragma once

#include <optional>
#include <string>

#include "model/app_handle.hpp"

namespace vorin {

// Logging, pruning and the managed state here; the clean-up of unfinished writes and the tools
// on a task of the handle, so that neither the window nor the commands that need no tool wait
// for them. Every failure is absorbed, so the window always opens.
void setup_app(AppHandle& app);

// The application's last step before its process ends: the running download is stopped as a
// cancel stops it, with its clean-up. It waits a few seconds at most, so that the end never hangs;
// what is still running then goes with the process.
void end_app(AppHandle& app);

// `Some("text")` or `None`, the debug form used in the tools line.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace vorin
