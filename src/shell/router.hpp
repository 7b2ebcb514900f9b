#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/acl.hpp"
#include "model/app_handle.hpp"
#include "model/command.hpp"
#include "shell/plugin.hpp"

namespace vorin::shell {

// The application's dispatcher: true when it took the message.
using InvokeHook = std::function<bool(AppHandle&, CommandMessage&)>;

// Where each page message goes: names beginning "plugin:" to the shell's modules once the
// grants allow them, every other name to the dispatcher. A page that is not the program's own
// is refused whatever it asks.
class CommandRouter {
 public:
  CommandRouter(PluginHost& host, const AccessGrants& grants, std::string window_label);

  void set_dispatcher(InvokeHook dispatcher) { dispatcher_ = std::move(dispatcher); }
  // Registration order is initialisation order; a second module of the same name is refused.
  [[nodiscard]] std::expected<void, std::string> add(std::unique_ptr<Plugin> plugin);
  [[nodiscard]] std::expected<void, std::string> initialize_all();

  // Routes one message sent by the page at `page`; the message is answered exactly once.
  void route(std::string_view page, CommandMessage message);
  // From `hold` until `open`, messages wait in the order they came instead of being routed;
  // `open` routes them, and every later one at once.
  void hold();
  void open();

  const PluginList& plugins() const { return plugins_; }

 private:
  void to_plugin(std::string_view module, std::string_view command, CommandMessage& message);

  PluginHost& host_;
  const AccessGrants& grants_;
  std::string window_label_;
  InvokeHook dispatcher_;
  bool holding_ = false;
  std::vector<std::pair<std::string, CommandMessage>> held_;
  PluginList plugins_;
  std::map<std::string, Plugin*, std::less<>> by_name_;
};

std::string not_found_text(std::string_view name);
std::string not_allowed_text(std::string_view name);

}  // namespace vorin::shell
