#pragma once

#include "shell/plugin.hpp"

namespace vorin::shell {

// The shell's own modules: app, event, image, menu, path, resources, tray, webview, window.
PluginList core_modules();

}  // namespace vorin::shell
