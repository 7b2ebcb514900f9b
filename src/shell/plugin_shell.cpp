#include "shell/plugin_shell.hpp"

#include "shell/plugin_support.hpp"

namespace vorin::shell {

namespace {

// The shell plug-in; links of the page go through the opener instead.
class ShellPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  void handle(PluginHost&, std::string_view command, CommandMessage& message) override {
    reply_error(message, unsupported_command(name(), command));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_shell_plugin() { return std::make_unique<ShellPlugin>(); }

}  // namespace vorin::shell
