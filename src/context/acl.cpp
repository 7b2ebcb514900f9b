#include "context/acl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace vorin {

namespace {

using Names = std::initializer_list<std::string_view>;

std::string hyphenated(std::string_view command) {
  std::string name(command);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

void add_permission(AccessManifest& manifest, AccessPermission permission) {
  std::string id = permission.identifier;
  manifest.permissions.emplace(std::move(id), std::move(permission));
}

void add_set(AccessManifest& manifest, std::string id, std::vector<std::string> members) {
  manifest.permission_sets.emplace(id, AccessPermissionSet{id, "", std::move(members)});
}

// "allow-<command>" and "deny-<command>" for each command; `extra` widens an allow permission.
void add_command_pairs(AccessManifest& manifest, Names commands,
                       std::initializer_list<std::pair<std::string_view, Names>> extra = {}) {
  for (std::string_view command : commands) {
    AccessPermission allow{"allow-" + hyphenated(command), {std::string(command)}, {}, {}};
    for (const auto& [widened, more] : extra) {
      if (widened == command)
        allow.allowed_commands.insert(allow.allowed_commands.end(), more.begin(), more.end());
    }
    add_permission(manifest, std::move(allow));
    add_permission(manifest,
                   AccessPermission{"deny-" + hyphenated(command), {}, {std::string(command)}, {}});
  }
}

void set_default(AccessManifest& manifest, std::vector<std::string> members) {
  manifest.default_set = AccessPermissionSet{"default", "", std::move(members)};
}

std::vector<std::string> allow_names(Names commands) {
  std::vector<std::string> names;
  for (std::string_view command : commands) names.push_back("allow-" + hyphenated(command));
  return names;
}

// A core module: its commands, of which the default set allows `granted`.
AccessManifest core_module(Names granted, Names others) {
  AccessManifest manifest;
  add_command_pairs(manifest, granted);
  add_command_pairs(manifest, others);
  set_default(manifest, allow_names(granted));
  return manifest;
}

AccessManifest dialog_manifest() {
  AccessManifest m;
  add_command_pairs(m, {"message", "open", "save"});
  // Asking and confirming are message boxes with other buttons.
  for (std::string_view kind : {"ask", "confirm"}) {
    add_permission(m, AccessPermission{fmt::format("allow-{}", kind), {"message"}, {}, {}});
    add_permission(m, AccessPermission{fmt::format("deny-{}", kind), {}, {"message"}, {}});
  }
  set_default(m, {"allow-message", "allow-save", "allow-open"});
  return m;
}

AccessManifest opener_manifest() {
  AccessManifest m;
  add_command_pairs(m, {"open_path", "open_url", "reveal_item_in_dir"});
  std::vector<nlohmann::json> urls;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    urls.push_back(nlohmann::json{{"url", pattern}});
  }
  add_permission(m, AccessPermission{"allow-default-urls", {}, {}, std::move(urls)});
  set_default(m, {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  return m;
}

AccessManifest shell_manifest() {
  AccessManifest m;
  add_command_pairs(m, {"execute", "kill", "open", "spawn", "stdin_write"});
  set_default(m, {"allow-open"});
  return m;
}

AccessManifest updater_manifest() {
  AccessManifest m;
  add_command_pairs(m, {"check", "download", "download_and_install", "install"});
  set_default(m, {"allow-check", "allow-download", "allow-install", "allow-download-and-install"});
  return m;
}

// Twenty-four single folders and "app", the group of the five application folders.
constexpr std::string_view kAppFolders[] = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE",
                                            "$APPLOG"};

AccessManifest fs_manifest() {
  AccessManifest m;
  add_command_pairs(
      m,
      {"close",
       "copy_file",
       "create",
       "exists",
       "fstat",
       "fsync",
       "ftruncate",
       "lstat",
       "mkdir",
       "open",
       "read",
       "read_dir",
       "read_file",
       "read_text_file",
       "read_text_file_lines",
       "read_text_file_lines_next",
       "remove",
       "rename",
       "seek",
       "size",
       "stat",
       "truncate",
       "unwatch",
       "watch",
       "write",
       "write_file",
       "write_text_file"},
      {{"read_text_file_lines", {"read_text_file_lines_next"}}, {"write_file", {"open", "write"}}});

  auto group = [&](std::string id, std::vector<std::string> commands) {
    add_permission(m, AccessPermission{std::move(id), std::move(commands), {}, {}});
  };
  group("create-app-specific-dirs", {"mkdir"});
  group("read-app-specific-dirs-recursive",
        {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
         "read_text_file_lines_next", "exists"});
  group("read-meta", {"exists", "fstat", "lstat", "read_dir", "size", "stat"});
  group("read-dirs", {"exists", "read_dir"});
  group("read-files", {"close", "fstat", "open", "read", "read_file", "read_text_file",
                       "read_text_file_lines", "read_text_file_lines_next", "seek"});
  group("read-all", {"close", "exists", "fstat", "lstat", "open", "read", "read_dir", "read_file",
                     "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "seek",
                     "size", "stat", "unwatch", "watch"});
  group("write-files", {"close", "copy_file", "create", "fsync", "ftruncate", "open", "remove",
                        "rename", "seek", "truncate", "write", "write_file", "write_text_file"});
  group("write-all",
        {"close", "copy_file", "create", "fsync", "ftruncate", "mkdir", "open", "remove", "rename",
         "seek", "truncate", "write", "write_file", "write_text_file"});

  const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> locations = {
      {"app", {std::begin(kAppFolders), std::end(kAppFolders)}},
      {"appcache", {"$APPCACHE"}},
      {"appconfig", {"$APPCONFIG"}},
      {"appdata", {"$APPDATA"}},
      {"applocaldata", {"$APPLOCALDATA"}},
      {"applog", {"$APPLOG"}},
      {"audio", {"$AUDIO"}},
      {"cache", {"$CACHE"}},
      {"config", {"$CONFIG"}},
      {"data", {"$DATA"}},
      {"desktop", {"$DESKTOP"}},
      {"document", {"$DOCUMENT"}},
      {"download", {"$DOWNLOAD"}},
      {"exe", {"$EXE"}},
      {"font", {"$FONT"}},
      {"home", {"$HOME"}},
      {"localdata", {"$LOCALDATA"}},
      {"log", {"$LOG"}},
      {"picture", {"$PICTURE"}},
      {"public", {"$PUBLIC"}},
      {"resource", {"$RESOURCE"}},
      {"runtime", {"$RUNTIME"}},
      {"temp", {"$TEMP"}},
      {"template", {"$TEMPLATE"}},
      {"video", {"$VIDEO"}},
  };
  for (const auto& [name, folders] : locations) {
    auto scope = [&](std::string_view suffix, std::initializer_list<std::string_view> below) {
      std::vector<nlohmann::json> entries;
      for (std::string_view folder : folders) {
        entries.push_back(nlohmann::json{{"path", folder}});
        for (std::string_view tail : below) {
          entries.push_back(nlohmann::json{{"path", fmt::format("{}{}", folder, tail)}});
        }
      }
      add_permission(
          m, AccessPermission{fmt::format("scope-{}{}", name, suffix), {}, {}, std::move(entries)});
    };
    scope("", {"/*"});
    scope("-index", {});
    scope("-recursive", {"/**"});
    for (const auto& [kind, group_id] :
         {std::pair{"meta", "read-meta"}, std::pair{"read", "read-all"},
          std::pair{"write", "write-all"}}) {
      add_set(m, fmt::format("allow-{}-{}", name, kind), {group_id, fmt::format("scope-{}", name)});
      add_set(m, fmt::format("allow-{}-{}-recursive", name, kind),
              {group_id, fmt::format("scope-{}-recursive", name)});
    }
  }
  for (const char* id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
    add_permission(m, AccessPermission{id, {}, {}, {}});
  }
  add_set(m, "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});
  set_default(m, {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return m;
}

// "core:app" -> "app"; a plug-in's manifest is named after its module.
std::string_view module_of(std::string_view manifest) {
  return manifest.starts_with("core:") ? manifest.substr(5) : manifest;
}

struct Resolver {
  const AccessManifests& manifests;
  AccessGrants& grants;
  CommandGrant grant;

  const AccessManifest& manifest(std::string_view name) const {
    auto it = manifests.find(name);
    if (it == manifests.end()) throw std::logic_error(fmt::format("no manifest \"{}\"", name));
    return it->second;
  }

  void expand_default(std::string_view name) {
    const AccessManifest& m = manifest(name);
    if (m.default_set) expand_set(name, *m.default_set);
  }

  void expand_set(std::string_view name, const AccessPermissionSet& set) {
    const AccessManifest& m = manifest(name);
    for (const std::string& member : set.members) {
      if (auto p = m.permissions.find(member); p != m.permissions.end()) {
        reach(name, p->second);
      } else if (auto s = m.permission_sets.find(member); s != m.permission_sets.end()) {
        expand_set(name, s->second);
      } else if (member.ends_with(":default") &&
                 manifests.contains(member.substr(0, member.size() - 8))) {
        // The "core" default set names the core modules' default sets.
        expand_default(std::string_view(member).substr(0, member.size() - 8));
      } else {
        throw std::logic_error(fmt::format("\"{}\" names no permission of \"{}\"", member, name));
      }
    }
  }

  void add(std::map<std::string, std::vector<CommandGrant>, std::less<>>& map,
           std::string_view module, const std::string& command) {
    auto& list = map[fmt::format("plugin:{}|{}", module, command)];
    const bool known = std::any_of(list.begin(), list.end(), [&](const CommandGrant& g) {
      return g.window_patterns == grant.window_patterns &&
             g.webview_patterns == grant.webview_patterns && g.origin == grant.origin &&
             g.remote_urls == grant.remote_urls;
    });
    if (!known) list.push_back(grant);
  }

  void reach(std::string_view name, const AccessPermission& permission) {
    const std::string_view module = module_of(name);
    for (const std::string& command : permission.allowed_commands) {
      add(grants.allowed_commands, module, command);
    }
    for (const std::string& command : permission.denied_commands) {
      add(grants.denied_commands, module, command);
    }
    if (permission.allowed_commands.empty() && permission.denied_commands.empty()) {
      // A command-less permission speaks for its module as a whole.
      auto [scope, inserted] = grants.global_scopes.try_emplace(std::string(module));
      if (permission.allowed_scope) {
        scope->second.allowed.insert(scope->second.allowed.end(), permission.allowed_scope->begin(),
                                     permission.allowed_scope->end());
      }
    }
  }
};

bool origin_matches(const CommandGrant& grant, const CommandCaller& caller) {
  if (grant.origin != caller.origin) return false;
  if (grant.origin == GrantOrigin::local) return true;
  return std::any_of(grant.remote_urls.begin(), grant.remote_urls.end(),
                     [&](const std::string& p) { return glob_match(p, caller.page_url); });
}

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, label); });
}

}  // namespace

AccessManifests access_manifests() {
  AccessManifests m;
  AccessManifest core;
  set_default(core, {"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"});
  m.emplace("core", std::move(core));
  m.emplace(
      "core:app",
      core_module({"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                   "shell_version", "supports_multiple_windows", "version"},
                  {"data_store_ids", "default_window_icon", "hide", "remove_data_store",
                   "set_dock_visible", "set_theme", "show"}));
  m.emplace("core:event", core_module({"emit", "emit_to", "listen", "unlisten"}, {}));
  m.emplace("core:image", core_module({"from_bytes", "from_path", "new", "rgba", "size"}, {}));
  m.emplace("core:menu", core_module({"append",
                                      "create_default",
                                      "get",
                                      "insert",
                                      "is_checked",
                                      "is_enabled",
                                      "items",
                                      "new",
                                      "popup",
                                      "prepend",
                                      "remove",
                                      "remove_at",
                                      "set_accelerator",
                                      "set_as_app_menu",
                                      "set_as_help_menu_for_nsapp",
                                      "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_checked",
                                      "set_enabled",
                                      "set_icon",
                                      "set_text",
                                      "text"},
                                     {}));
  m.emplace("core:path", core_module({"basename", "dirname", "extname", "is_absolute", "join",
                                      "normalize", "resolve", "resolve_directory"},
                                     {}));
  m.emplace("core:resources", core_module({"close"}, {}));
  m.emplace("core:tray",
            core_module({"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                         "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                         "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
                        {}));
  m.emplace(
      "core:webview",
      core_module(
          {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
          {"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
           "reparent", "set_webview_auto_resize", "set_webview_background_color",
           "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom",
           "webview_close", "webview_hide", "webview_show"}));
  m.emplace("core:window", core_module({"activity_name",
                                        "available_monitors",
                                        "current_monitor",
                                        "cursor_position",
                                        "get_all_windows",
                                        "inner_position",
                                        "inner_size",
                                        "internal_toggle_maximize",
                                        "is_always_on_top",
                                        "is_closable",
                                        "is_decorated",
                                        "is_enabled",
                                        "is_focused",
                                        "is_fullscreen",
                                        "is_maximizable",
                                        "is_maximized",
                                        "is_minimizable",
                                        "is_minimized",
                                        "is_resizable",
                                        "is_visible",
                                        "monitor_from_point",
                                        "outer_position",
                                        "outer_size",
                                        "primary_monitor",
                                        "scale_factor",
                                        "scene_identifier",
                                        "theme",
                                        "title"},
                                       {"center",
                                        "close",
                                        "create",
                                        "destroy",
                                        "hide",
                                        "internal_on_mousedown",
                                        "internal_on_mousemove",
                                        "maximize",
                                        "minimize",
                                        "request_user_attention",
                                        "set_always_on_bottom",
                                        "set_always_on_top",
                                        "set_background_color",
                                        "set_badge_count",
                                        "set_badge_label",
                                        "set_closable",
                                        "set_content_protected",
                                        "set_cursor_grab",
                                        "set_cursor_icon",
                                        "set_cursor_position",
                                        "set_cursor_visible",
                                        "set_decorations",
                                        "set_enabled",
                                        "set_focus",
                                        "set_focusable",
                                        "set_fullscreen",
                                        "set_icon",
                                        "set_ignore_cursor_events",
                                        "set_max_size",
                                        "set_maximizable",
                                        "set_min_size",
                                        "set_minimizable",
                                        "set_overlay_icon",
                                        "set_position",
                                        "set_progress_bar",
                                        "set_resizable",
                                        "set_shadow",
                                        "set_size",
                                        "set_size_constraints",
                                        "set_skip_taskbar",
                                        "set_theme",
                                        "set_title",
                                        "set_title_bar_style",
                                        "set_visible_on_all_workspaces",
                                        "show",
                                        "start_dragging",
                                        "start_resize_dragging",
                                        "toggle_maximize",
                                        "unmaximize",
                                        "unminimize"}));
  m.emplace("dialog", dialog_manifest());
  m.emplace("fs", fs_manifest());
  m.emplace("opener", opener_manifest());
  m.emplace("shell", shell_manifest());
  m.emplace("updater", updater_manifest());
  return m;
}

AccessGrants resolve_grants(const AccessManifests& manifests,
                            std::span<const std::string_view> granted, std::string_view window) {
  AccessGrants grants;
  Resolver resolver{manifests, grants,
                    CommandGrant{{std::string(window)}, {}, GrantOrigin::local, {}}};
  for (std::string_view name : granted) resolver.expand_default(name);
  return grants;
}

AccessControl build_access_control() {
  static constexpr std::string_view kGranted[] = {"core", "dialog", "fs", "opener", "shell"};
  AccessControl control{access_manifests(), {}};
  control.grants = resolve_grants(control.manifests, kGranted, "main");
  return control;
}

std::expected<void, std::string> check_command_access(const AccessGrants& grants,
                                                      std::string_view command,
                                                      const CommandCaller& caller) {
  if (!command.starts_with("plugin:") && caller.origin == GrantOrigin::local &&
      !grants.app_commands_governed) {
    return {};
  }
  auto refuse = [&] {
    return std::unexpected(fmt::format("Command {} not allowed by ACL", command));
  };
  if (auto denied = grants.denied_commands.find(command); denied != grants.denied_commands.end()) {
    for (const CommandGrant& grant : denied->second) {
      if (origin_matches(grant, caller)) return refuse();
    }
  }
  auto allowed = grants.allowed_commands.find(command);
  if (allowed == grants.allowed_commands.end()) return refuse();
  for (const CommandGrant& grant : allowed->second) {
    if (origin_matches(grant, caller) && (any_match(grant.webview_patterns, caller.webview_label) ||
                                          any_match(grant.window_patterns, caller.window_label))) {
      return {};
    }
  }
  return refuse();
}

const AccessScope* global_scope(const AccessGrants& grants, std::string_view module) {
  auto it = grants.global_scopes.find(module);
  return it == grants.global_scopes.end() ? nullptr : &it->second;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy match with one backtrack point: the last "*" seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace vorin
