#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace vorin::shell {

// The shell plug-in ("shell").
std::unique_ptr<Plugin> make_shell_plugin();

}  // namespace vorin::shell
