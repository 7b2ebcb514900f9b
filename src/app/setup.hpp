#pragma once

#include <optional>
#include <string>

#include "model/app_handle.hpp"

namespace vorin {

// Logging and pruning here; the clean-up of unfinished writes, the tools and last the managed
// state on a task of the handle, so the window need not wait for the probes. Every failure is
// absorbed, so the window always opens.
void setup_app(AppHandle& app);

// `Some("text")` or `None`, the debug form used in the tools line.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace vorin
