/*
 * Builds the shell's list of built-in modules. The app module answers only the version query. The
 * event module adds and removes the page's subscriptions in the host's listener table. The
 * remaining names get placeholder modules that reject every command. Each handle path returns
 * straight after its one reply_json or reply_error, so no message is answered twice.
 */
#include "shell/core_modules.hpp"

#include "context/app_context.hpp"
#include "shell/events.hpp"
#include "shell/plugin_support.hpp"

namespace vorin::shell {

namespace {

// The application's identity; the page asks only for the version.
class AppModule final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  void handle(PluginHost& host, std::string_view command, CommandMessage& message) override {
    // Any other command gets the unsupported-command error, including one the grants let through,
    // so the page always hears back.
    if (command == "version") return reply_json(message, host.app().package_version());
    reply_error(message, unsupported_command(name(), command));
  }
};

// Subscriptions of the page to the application's events.
class EventModule final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  void handle(PluginHost& host, std::string_view command, CommandMessage& message) override {
    if (command == "listen") {
      auto event = plugin_text_argument(message.args, command, "event");
      if (!event) return reply_error(message, event.error());
      auto callback = plugin_id_argument(message.args, command, "handler");
      if (!callback) return reply_error(message, callback.error());
      // The reply is the new listener id. The page has to send it back as eventId when it
      // unlistens.
      return reply_json(message, host.listeners().listen(std::move(*event), *callback));
    }
    if (command == "unlisten") {
      auto event = plugin_text_argument(message.args, command, "event");
      if (!event) return reply_error(message, event.error());
      auto listener = plugin_id_argument(message.args, command, "eventId");
      if (!listener) return reply_error(message, listener.error());
      // Ending a subscription twice is harmless.
      host.listeners().unlisten(*event, *listener);
      return reply_json(message, nullptr);
    }
    reply_error(message, unsupported_command(name(), command));
  }
};

}  // namespace

PluginList core_modules() {
  PluginList modules;
  modules.push_back(std::make_unique<AppModule>());
  modules.push_back(std::make_unique<EventModule>());
  // These are string literals, so the string_view that each UnusedModule keeps as its name stays
  // valid for the whole run.
  for (std::string_view name : {"image", "menu", "path", "resources", "tray", "webview", "window"})
    modules.push_back(std::make_unique<UnusedModule>(name));
  return modules;
}

}  // namespace vorin::shell
