#include "shell/plugin_updater.hpp"

#include "services/self_update.hpp"
#include "shell/plugin_support.hpp"

namespace vorin::shell {

namespace {

// The self-update plug-in. The page is granted none of its commands; the application's own
// update commands check and install updates with the same endpoint and key.
class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  std::expected<void, std::string> initialize(PluginHost& host) override {
    // The same reading of the built-in configuration as the update commands'.
    auto config = read_self_update_config(host.app().builtin_config_text());
    if (!config) return std::unexpected(config.error());
    config_ = std::move(*config);
    return {};
  }
  void handle(PluginHost&, std::string_view command, CommandMessage& message) override {
    reply_error(message, unsupported_command(name(), command));
  }

 private:
  SelfUpdateConfig config_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace vorin::shell
