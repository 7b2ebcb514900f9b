#pragma once

#include <expected>
#include <memory>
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
  [[nodiscard]] virtual std::expected<void, std::string> initialize(PluginHost&) { return {}; }
  // Answers `message` exactly once, now or later (from any thread); runs on the main thread.
  virtual void handle(PluginHost& host, std::string_view command, CommandMessage& message) = 0;
};

using PluginList = std::vector<std::unique_ptr<Plugin>>;

}  // namespace vorin::shell
