#include "shell/plugin_updater.hpp"

#include "services/update/self_update.hpp"
#include "shell/plugin_support.hpp"

namespace vorin::shell {

namespace {

// The self-update plug-in. The page is granted none of its commands; the application's own
// update commands check and install updates with the same endpoint and key.
class UpdaterPlugin final : public UnusedModule {
 public:
  UpdaterPlugin() : UnusedModule("updater") {}
  std::expected<void, std::string> initialize(PluginHost& host) override {
    // Nothing is kept: the update commands read the configuration anew at each call. Reading
    // it here still stops the start when it is not JSON.
    auto config = read_self_update_config(host.app().app_config_text());
    if (!config) return std::unexpected(config.error());
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace vorin::shell
