/*
 * Serves the opener plug-in's one command, open_url. The URL argument is checked against the
 * opener's global scope from the access grants, then handed to GIO's default handler
 * asynchronously. The message is moved to the heap for the duration of the launch. It is answered
 * with null on success or with GIO's error text on failure.
 */
#include "shell/plugin_opener.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include "context/app_context.hpp"
#include "shell/plugin_support.hpp"
#include "shell/scope.hpp"

namespace vorin::shell {

namespace {

// Opens addresses in the system's handler; the page's link clicks come here.
class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  void handle(PluginHost& host, std::string_view command, CommandMessage& message) override {
    if (command != "open_url") return reply_error(message, unsupported_command(name(), command));
    auto url = plugin_text_argument(message.args, command, "url");
    if (!url) return reply_error(message, url.error());
    // The check matches the scope's "url" entries. A refused URL is answered at once and nothing
    // is launched.
    if (!scope_allows(global_scope(host.context().access.grants, name()), "url", *url))
      return reply_error(message, fmt::format("Not allowed to open url {}", *url));
    // Launching may wait for the desktop; the answer comes when it is done.
    auto* pending = new CommandMessage(std::move(message));
    // The move to the heap is needed because handle returns before the launch finishes. launched
    // takes the message back and frees it. No cancellable or launch context is passed.
    g_app_info_launch_default_for_uri_async(url->c_str(), nullptr, nullptr, &launched, pending);
  }

 private:
  static void launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CommandMessage> message(static_cast<CommandMessage*>(data));
    GError* error = nullptr;
    // On failure GIO fills error; its message becomes the reply and the error is freed here.
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
      reply_json(*message, nullptr);
    } else {
      reply_error(*message, fmt::format("Failed to open url: {}", error->message));
      g_error_free(error);
    }
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace vorin::shell
