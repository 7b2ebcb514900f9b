#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vorin::shell {

// The program's own scheme and origin for the embedded files.
inline constexpr std::string_view kScheme = "vorin";
inline constexpr std::string_view kOrigin = "vorin://localhost";
// The page's channel: window.webkit.messageHandlers.vorin.
inline constexpr const char* kMessageChannel = "vorin";

// The injected script (bridge.js).
std::string_view bridge_script();

// A window's address ("index.html") joined to the program's own origin.
std::string page_address(std::string_view window_url);
// True for addresses of the program's own pages (the origin itself or anything under it).
bool is_own_page(std::string_view address);

// One message of the page: the JSON text {"cmd": name, "args": object}.
struct BridgeRequest {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
};
[[nodiscard]] std::expected<BridgeRequest, std::string> parse_bridge_message(std::string_view text);

// "plugin:<module>|<command>", split; none for any other name.
struct PluginCommand {
  std::string_view module;
  std::string_view command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view name);

}  // namespace vorin::shell
