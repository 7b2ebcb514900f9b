#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace vorin::shell {

// The opener plug-in ("opener"): links and revealing items in the system's handlers.
std::unique_ptr<Plugin> make_opener_plugin();

}  // namespace vorin::shell
