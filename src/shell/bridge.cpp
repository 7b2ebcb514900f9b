/*
 * Supplies the script injected into the page and checks addresses against the app's own origin. It
 * also parses messages from the page into a command name with optional object args, and splits
 * "plugin:" command names into their two parts.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

namespace vorin::shell {

namespace {
#include "bridge_js.inc"
}  // namespace

std::string_view bridge_script() { return kBridgeScript; }

// Leading slashes are dropped, so "/index.html", "//index.html" and "index.html" all give kOrigin
// + "/index.html".
std::string page_address(std::string_view window_url) {
  while (window_url.starts_with('/')) window_url.remove_prefix(1);
  return fmt::format("{}/{}", kOrigin, window_url);
}

bool is_own_page(std::string_view address) {
  if (!address.starts_with(kOrigin)) return false;
  const std::string_view rest = address.substr(kOrigin.size());
  // "vorin://localhost.example/" or "vorin://localhost:80/" are other origins.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// Parsing does not throw; absent or null "args" leaves request.args at its default.
std::expected<BridgeRequest, std::string> parse_bridge_message(std::string_view text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object())
    return std::unexpected("invalid command message: not a JSON object");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return std::unexpected("invalid command message: no command name");
  BridgeRequest request{cmd->get<std::string>()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object())
      return std::unexpected(
          fmt::format("invalid args for command {}: expected an object", request.name));
    request.args = std::move(*args);
  }
  return request;
}

// "plugin:a|b|c" gives {"a", "b|c"}, since only the first bar splits. Both parts point into
// `name`, so that text must outlive the result.
std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginCommand{name.substr(0, bar), name.substr(bar + 1)};
}

}  // namespace vorin::shell
