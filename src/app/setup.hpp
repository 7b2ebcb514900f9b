#pragma once

#include <optional>
#include <string>

#include "model/app_handle.hpp"

namespace vorin {

// Run once by the shell on the main thread: logging and pruning, then, on a task of the
// handle, the clean-up of unfinished writes, the tool bootstrap and last the managed state.
// Never fails.
void setup_app(AppHandle& app);

// `Some("text")` or `None`, the debug form used in the tools line.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace vorin
