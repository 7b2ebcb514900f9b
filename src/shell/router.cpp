/*
 * Implements CommandRouter. Plug-ins are registered under unique names and initialised in
 * registration order. Each page message goes through the hold queue, then a check that the sender
 * is the program's own page, then the access grants. After that it goes either to a plug-in by its
 * module name or to the application's dispatcher. Each refusal, unknown name and caught exception
 * is answered here with an error text; a plug-in that takes a message answers it itself.
 */
#include "shell/router.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <exception>

#include "shell/bridge.hpp"

namespace vorin::shell {

std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::string not_allowed_text(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

CommandRouter::CommandRouter(PluginHost& host, const AccessGrants& grants, std::string window_label)
    : host_(host), grants_(grants), window_label_(std::move(window_label)) {}

std::expected<void, std::string> CommandRouter::add(std::unique_ptr<Plugin> plugin) {
  // The name is copied first because plugin is moved into plugins_ below. by_name_ keeps a raw
  // pointer that stays valid while plugins_ owns the object.
  const std::string name(plugin->name());
  if (by_name_.contains(name))
    return std::unexpected(fmt::format("plugin {} registered twice", name));
  by_name_.emplace(name, plugin.get());
  plugins_.push_back(std::move(plugin));
  return {};
}

std::expected<void, std::string> CommandRouter::initialize_all() {
  for (auto& plugin : plugins_) {
    // Stops at the first failure, so later plug-ins are left uninitialised.
    if (auto ok = plugin->initialize(host_); !ok)
      return std::unexpected(
          fmt::format("failed to initialize plugin `{}`: {}", plugin->name(), ok.error()));
  }
  return {};
}

void CommandRouter::hold() { holding_ = true; }

void CommandRouter::open() {
  holding_ = false;
  // The held list is swapped out before routing, so each route call sees holding_ false and an
  // empty queue.
  auto held = std::exchange(held_, {});
  for (auto& [page, message] : held) route(page, std::move(message));
}

void CommandRouter::route(std::string_view page, CommandMessage message) {
  if (holding_) {
    held_.emplace_back(std::string(page), std::move(message));
    return;
  }
  // The page check runs before the grants, so a foreign page gets the not-allowed text whatever it
  // asks.
  if (!is_own_page(page)) {
    spdlog::warn("Refused command {} from {}", message.name, page);
    return reply_invoke(message, std::unexpected(not_allowed_text(message.name)));
  }
  // Both labels are the router's window label, and the origin is always local.
  const CommandCaller caller{.window_label = window_label_,
                             .webview_label = window_label_,
                             .origin = GrantOrigin::local,
                             .page_url = page};
  if (auto allowed = check_command_access(grants_, message.name, caller); !allowed)
    return reply_invoke(message, std::unexpected(allowed.error()));

  // An exception must not unwind through the toolkit's C frames; it becomes the answer.
  try {
    if (auto plugin = split_plugin_command(message.name)) {
      to_plugin(plugin->module, plugin->command, message);
    } else if (!dispatcher_ || !dispatcher_(host_.app(), message)) {
      reply_invoke(message, std::unexpected(not_found_text(message.name)));
    }
  } catch (const std::exception& e) {
    // The exception is logged and sent back as "Command <name> failed: <what>".
    spdlog::error("Command {} failed: {}", message.name, e.what());
    reply_invoke(message,
                 std::unexpected(fmt::format("Command {} failed: {}", message.name, e.what())));
  }
}

void CommandRouter::to_plugin(std::string_view module, std::string_view command,
                              CommandMessage& message) {
  // An unregistered module such as "plugin:nope|x" gets the same not-found text as an unknown
  // command, naming the full command.
  auto found = by_name_.find(module);
  if (found == by_name_.end())
    return reply_invoke(message, std::unexpected(not_found_text(message.name)));
  found->second->handle(host_, command, message);
}

}  // namespace vorin::shell
