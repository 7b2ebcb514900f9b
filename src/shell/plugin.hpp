#pragma once

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_handle.hpp"
#include "model/command.hpp"

// Forward declaration so that plug-ins without a window need no GTK header.
typedef struct _GtkWindow GtkWindow;

namespace vorin {
struct AppContext;
}

namespace vorin::shell {

class EventListeners;

// What the shell lends its modules and plug-ins.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual AppHandle& app() = 0;
  virtual const AppContext& context() const = 0;
  // The page's event listeners; main thread only.
  virtual EventListeners& listeners() = 0;
  // The window that owns native dialogs; null while there is none.
  virtual GtkWindow* main_window() = 0;
};

// A shell module ("app", "event", ...) or plug-in ("dialog", "fs", ...): it serves the
// commands "plugin:<name>|<command>" that the access grants let through.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once while the shell is built, in registration order.
  virtual std::expected<void, std::string> initialize(PluginHost&) { return {}; }
  // Answers `message` exactly once, now or later (from any thread); runs on the main thread.
  virtual void handle(PluginHost& host, std::string_view command, CommandMessage& message) = 0;
};

using PluginList = std::vector<std::unique_ptr<Plugin>>;

// The shell's own modules: app, event, image, menu, path, resources, tray, webview, window.
PluginList core_modules();

// The five plug-ins, registered by `run` in this order.
std::unique_ptr<Plugin> make_dialog_plugin();
std::unique_ptr<Plugin> make_fs_plugin();
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_shell_plugin();
std::unique_ptr<Plugin> make_updater_plugin();

// Helpers for modules.

// "Command {} is not supported by this program": the answer of a granted command that this
// program has no use for.
std::string unsupported_command(std::string_view module, std::string_view command);

// Argument readers; their errors are "invalid args `{key}` for command `{command}`: {...}".
std::expected<std::string, std::string> plugin_text_argument(const nlohmann::json& args,
                                                             std::string_view command,
                                                             std::string_view key);
std::expected<std::uint64_t, std::string> plugin_id_argument(const nlohmann::json& args,
                                                             std::string_view command,
                                                             std::string_view key);

// Answers `message` with a JSON value or an error.
void reply_json(CommandMessage& message, const nlohmann::json& value);
void reply_error(CommandMessage& message, std::string text);

}  // namespace vorin::shell
