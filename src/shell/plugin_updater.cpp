#include "context/app_context.hpp"
#include "shell/plugin.hpp"

namespace vorin::shell {

namespace {

// The self-update plug-in. The page is granted none of its commands; the application's own
// update commands check and install updates with the same endpoint and key.
class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  std::expected<void, std::string> initialize(PluginHost& host) override {
    settings_ = updater_settings(host.context().config);
    return {};
  }
  void handle(PluginHost&, std::string_view command, CommandMessage& message) override {
    reply_error(message, unsupported_command(name(), command));
  }

 private:
  UpdaterSettings settings_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace vorin::shell
