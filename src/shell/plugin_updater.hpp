#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace vorin::shell {

// The self-update plug-in ("updater").
std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace vorin::shell
