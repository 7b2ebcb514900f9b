#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace vorin::shell {

// The file-system plug-in ("fs"); its scope is empty.
std::unique_ptr<Plugin> make_fs_plugin();

}  // namespace vorin::shell
