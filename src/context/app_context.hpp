#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/acl.hpp"
#include "context/web_files.hpp"
#include "services/update/self_update_version.hpp"

namespace vorin {

// The package version's text form, "0.1.1".
inline std::string semver_text(const SemanticVersion& version) { return version.text(); }

// An absolute address (parsed by libcurl's URL interface): scheme, host, explicit port, path.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "/" at least
  friend bool operator==(const ParsedUrl&, const ParsedUrl&) = default;
};
[[nodiscard]] std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text);
std::string url_text(const ParsedUrl& url);

// A window of the configuration; what the document leaves out keeps these defaults.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  std::optional<std::string> background_color;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  std::optional<std::string> theme;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  std::optional<std::string> data_directory;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<std::string> user_agent;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> proxy_url;
  std::optional<std::string> parent;
  std::optional<std::string> window_classname;
  std::optional<bool> background_throttling;
  bool general_autofill_enabled = true;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: pages are served without a policy
};

struct AppSection {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  // Off: the page reaches the core only through the injected bridge script.
  bool with_global_script_interface = false;
};

struct BuildSection {
  ParsedUrl dev_url;
  std::string frontend_dist;
};

struct BundleSection {
  std::vector<std::string> icon;
};

// The run-time configuration record, generated from the configuration document.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  BuildSection build;
  AppSection app;
  BundleSection bundle;
  // One entry, "updater": {"active", "endpoints", "pubkey"}.
  std::map<std::string, nlohmann::json> plugins;
};

struct AppPackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Straight RGBA, 8 bits a channel, rows top to bottom.
struct RgbaImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppConfig config;
  AppPackageInfo package_info;
  std::optional<RgbaImage> app_icon;  // none: the window takes default_window_icon
  RgbaImage default_window_icon;
  AccessControl access;
  EmbeddedWebFiles web_files;
  // None: the shell injects its bridge script itself.
  std::vector<std::string> global_script_interface_scripts;
};

// Builds the context over `web_files` (moved in unchanged). std::logic_error means a built-in
// text does not parse: a broken build, never a user's doing.
AppContext build_app_context(EmbeddedWebFiles web_files);

// The configuration document, byte for byte as built.
std::string_view app_config_text();

// The 32 x 32 window icon: the first image of icons/icon.ico, 4,096 bytes.
RgbaImage default_window_icon();

// The window record labelled `label`, or null.
const WindowConfig* find_window(const AppConfig& config, std::string_view label);

}  // namespace vorin
