#include "shell/plugin_shell.hpp"

#include "shell/plugin_support.hpp"

namespace vorin::shell {

// The shell plug-in; links of the page go through the opener instead.
std::unique_ptr<Plugin> make_shell_plugin() { return std::make_unique<UnusedModule>("shell"); }

}  // namespace vorin::shell
