/*
 * Builds the access-control data in memory and checks commands against it. Tables of names, each
 * written as one blank-separated text, are expanded into manifests: an allow and a deny permission
 * for each command, command groups, folder scopes and default sets for the core modules, the
 * plug-ins and the file-system plug-in. resolve_grants follows the default sets of the granted
 * manifests down to single permissions, recording each allowed or denied command under
 * "plugin:<module>|<command>" with the window it is granted to, and gathers command-less scopes
 * per module. check_command_access then lets a matching deny win, and otherwise needs an allow
 * whose origin and webview or window label fit the caller.
 */
#include "context/acl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <utility>

namespace vorin {

namespace {

// A list of names written as one text, names apart by blanks, so that the tables below read
// as tables.
std::vector<std::string_view> names(std::string_view text) {
  // The views point into text, so the table literals they come from must outlive them.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto blank = text.find(' ');
    // Empty pieces from leading or doubled blanks are skipped: "a  b" finds a blank at 1, keeps
    // "a", is left with " b", drops its blank at 0, then keeps "b" at npos.
    if (blank != 0) out.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  return out;
}

std::vector<std::string> texts(std::string_view list) {
  std::vector<std::string> out;
  for (std::string_view name : names(list)) out.emplace_back(name);
  return out;
}

// "read_text_file" becomes "read-text-file", the form used in permission identifiers.
std::string hyphenated(std::string_view command) {
  std::string name(command);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

void add_permission(AccessManifest& manifest, AccessPermission permission) {
  // The identifier is copied first because the permission itself is moved into the map in the same
  // call.
  std::string id = permission.identifier;
  manifest.permissions.emplace(std::move(id), std::move(permission));
}

void add_set(AccessManifest& manifest, std::string id, std::vector<std::string> members) {
  manifest.permission_sets.emplace(id, AccessPermissionSet{id, "", std::move(members)});
}

// An allow permission that lets more commands through than the one it is named after.
struct Widening {
  std::string_view command;
  std::string_view more;
};

// "allow-<command>" and "deny-<command>" for each command.
void add_command_pairs(AccessManifest& manifest, std::string_view commands,
                       std::span<const Widening> widenings = {}) {
  for (std::string_view command : names(commands)) {
    AccessPermission allow{"allow-" + hyphenated(command), {std::string(command)}, {}, {}};
    // A widening adds only to the allow side: allow-write-file lets write_file, open and write
    // through, while deny-write-file still names write_file alone.
    for (const Widening& widening : widenings) {
      if (widening.command != command) continue;
      for (std::string_view more : names(widening.more)) allow.allowed_commands.emplace_back(more);
    }
    add_permission(manifest, std::move(allow));
    add_permission(manifest,
                   AccessPermission{"deny-" + hyphenated(command), {}, {std::string(command)}, {}});
  }
}

// Each manifest's default set is named "default" and has no description.
void set_default(AccessManifest& manifest, std::vector<std::string> members) {
  manifest.default_set = AccessPermissionSet{"default", "", std::move(members)};
}

// The shell's core modules: the commands their default sets allow, and the others.
struct CoreModuleRow {
  std::string_view manifest;
  std::string_view granted;
  std::string_view others;
};
// Every command of a row gets an allow and a deny pair, but only the granted column goes into the
// module's default, e.g. core:event's default allows emit, emit_to, listen and unlisten.
constexpr CoreModuleRow kCoreModules[] = {
    {"core:app",
     "bundle_type identifier name register_listener remove_listener shell_version "
     "supports_multiple_windows version",
     "data_store_ids default_window_icon hide remove_data_store set_dock_visible set_theme show"},
    {"core:event", "emit emit_to listen unlisten", ""},
    {"core:image", "from_bytes from_path new rgba size", ""},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     ""},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     ""},
    {"core:resources", "close", ""},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     ""},
    {"core:webview", "get_all_webviews internal_toggle_devtools webview_position webview_size",
     "clear_all_browsing_data create_webview create_webview_window print reparent "
     "set_webview_auto_resize set_webview_background_color set_webview_focus "
     "set_webview_position set_webview_size set_webview_zoom webview_close webview_hide "
     "webview_show"},
    {"core:window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
     "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
     "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
     "outer_size primary_monitor scale_factor scene_identifier theme title",
     "center close create destroy hide internal_on_mousedown internal_on_mousemove maximize "
     "minimize request_user_attention set_always_on_bottom set_always_on_top "
     "set_background_color set_badge_count set_badge_label set_closable set_content_protected "
     "set_cursor_grab set_cursor_icon set_cursor_position set_cursor_visible set_decorations "
     "set_enabled set_focus set_focusable set_fullscreen set_icon set_ignore_cursor_events "
     "set_max_size set_maximizable set_min_size set_minimizable set_overlay_icon set_position "
     "set_progress_bar set_resizable set_shadow set_size set_size_constraints set_skip_taskbar "
     "set_theme set_title set_title_bar_style set_visible_on_all_workspaces show "
     "start_dragging start_resize_dragging toggle_maximize unmaximize unminimize"},
};
// The defaults of the "core" manifest: the other manifests' default sets.
constexpr std::string_view kCoreDefault =
    "core:path:default core:event:default core:window:default core:webview:default "
    "core:app:default core:image:default core:resources:default core:menu:default "
    "core:tray:default";

// The plug-ins other than fs: their commands and their default sets.
struct PluginRow {
  std::string_view manifest;
  std::string_view commands;
  std::string_view default_set;
};
// The default_set column names permissions directly, so each must exist in the manifest
// plugin_manifest builds; allow-default-urls is added only for opener. A name that is missing
// throws logic_error when the set is expanded.
constexpr PluginRow kPlugins[] = {
    {"dialog", "message open save", "allow-message allow-save allow-open"},
    {"opener", "open_path open_url reveal_item_in_dir",
     "allow-open-url allow-reveal-item-in-dir allow-default-urls"},
    {"shell", "execute kill open spawn stdin_write", "allow-open"},
    {"updater", "check download download_and_install install",
     "allow-check allow-download allow-install allow-download-and-install"},
};
// Asking and confirming are message boxes with other buttons.
constexpr std::string_view kDialogMessageKinds = "ask confirm";
// Each pattern becomes one {"url": pattern} entry in the scope of allow-default-urls.
constexpr std::string_view kOpenerDefaultUrls = "mailto:* tel:* http://* https://*";

// The file-system plug-in: its commands, the groups of commands its sets use, and the
// folders its scopes name.
constexpr std::string_view kFsCommands =
    "close copy_file create exists fstat fsync ftruncate lstat mkdir open read read_dir "
    "read_file read_text_file read_text_file_lines read_text_file_lines_next remove rename seek "
    "size stat truncate unwatch watch write write_file write_text_file";
// read_text_file_lines also allows its _next continuation, and write_file also allows open and
// write.
constexpr Widening kFsWidenings[] = {
    {"read_text_file_lines", "read_text_file_lines_next"},
    {"write_file", "open write"},
};
struct FsGroupRow {
  std::string_view id;
  std::string_view commands;
};
// Groups are plain permissions that list several commands; the per-location sets pick read-meta,
// read-all or write-all from them.
constexpr FsGroupRow kFsGroups[] = {
    {"create-app-specific-dirs", "mkdir"},
    {"read-app-specific-dirs-recursive",
     "read_dir read_file read_text_file read_text_file_lines read_text_file_lines_next exists"},
    {"read-meta", "exists fstat lstat read_dir size stat"},
    {"read-dirs", "exists read_dir"},
    {"read-files",
     "close fstat open read read_file read_text_file read_text_file_lines "
     "read_text_file_lines_next seek"},
    {"read-all",
     "close exists fstat lstat open read read_dir read_file read_text_file read_text_file_lines "
     "read_text_file_lines_next seek size stat unwatch watch"},
    {"write-files",
     "close copy_file create fsync ftruncate open remove rename seek truncate write write_file "
     "write_text_file"},
    {"write-all",
     "close copy_file create fsync ftruncate mkdir open remove rename seek truncate write "
     "write_file write_text_file"},
};
// "app" covers the five application folders at once; every other row is one folder.
struct FsLocationRow {
  std::string_view name;
  std::string_view folders;
};
// Each row gives three scope permissions and six sets, so these 25 rows make 75 scopes and 150
// sets.
constexpr FsLocationRow kFsLocations[] = {
    {"app", "$APPCONFIG $APPDATA $APPLOCALDATA $APPCACHE $APPLOG"},
    {"appcache", "$APPCACHE"},
    {"appconfig", "$APPCONFIG"},
    {"appdata", "$APPDATA"},
    {"applocaldata", "$APPLOCALDATA"},
    {"applog", "$APPLOG"},
    {"audio", "$AUDIO"},
    {"cache", "$CACHE"},
    {"config", "$CONFIG"},
    {"data", "$DATA"},
    {"desktop", "$DESKTOP"},
    {"document", "$DOCUMENT"},
    {"download", "$DOWNLOAD"},
    {"exe", "$EXE"},
    {"font", "$FONT"},
    {"home", "$HOME"},
    {"localdata", "$LOCALDATA"},
    {"log", "$LOG"},
    {"picture", "$PICTURE"},
    {"public", "$PUBLIC"},
    {"resource", "$RESOURCE"},
    {"runtime", "$RUNTIME"},
    {"temp", "$TEMP"},
    {"template", "$TEMPLATE"},
    {"video", "$VIDEO"},
};
// What each location's scopes reach below the folder itself.
struct FsScopeRow {
  std::string_view suffix;
  std::string_view below;
};
constexpr FsScopeRow kFsScopes[] = {{"", "/*"}, {"-index", ""}, {"-recursive", "/**"}};
// The sets of each location: a kind, and the group of commands it allows.
constexpr std::pair<std::string_view, std::string_view> kFsSetKinds[] = {
    {"meta", "read-meta"}, {"read", "read-all"}, {"write", "write-all"}};
// Permissions with neither commands nor a scope, which exist so that sets such as deny-default can
// name them.
constexpr std::string_view kFsEmptyPermissions =
    "scope deny-webview-data-linux deny-webview-data-windows";
constexpr std::string_view kFsDenyDefault = "deny-webview-data-linux deny-webview-data-windows";
// The fs default adds mkdir and the recursive reading commands; deny-default reaches only the two
// empty permissions, so it denies no command.
constexpr std::string_view kFsDefault =
    "create-app-specific-dirs read-app-specific-dirs-recursive deny-default";

AccessManifest plugin_manifest(const PluginRow& row) {
  AccessManifest m;
  add_command_pairs(m, row.commands);
  set_default(m, texts(row.default_set));
  // dialog's ask and confirm both stand for the message command: allow-ask lets message through
  // and deny-ask blocks it.
  if (row.manifest == "dialog") {
    for (std::string_view kind : names(kDialogMessageKinds)) {
      add_permission(m, AccessPermission{fmt::format("allow-{}", kind), {"message"}, {}, {}});
      add_permission(m, AccessPermission{fmt::format("deny-{}", kind), {}, {"message"}, {}});
    }
  } else if (row.manifest == "opener") {
    std::vector<nlohmann::json> urls;
    for (std::string_view pattern : names(kOpenerDefaultUrls))
      urls.push_back(nlohmann::json{{"url", pattern}});
    add_permission(m, AccessPermission{"allow-default-urls", {}, {}, std::move(urls)});
  }
  return m;
}

AccessManifest fs_manifest() {
  AccessManifest m;
  add_command_pairs(m, kFsCommands, kFsWidenings);
  for (const FsGroupRow& group : kFsGroups)
    add_permission(m, AccessPermission{std::string(group.id), texts(group.commands), {}, {}});

  // For each location: three scope permissions, then per kind one set joining the kind's command
  // group with the plain scope and one with the recursive scope, e.g. allow-download-read is
  // read-all with scope-download.
  for (const FsLocationRow& location : kFsLocations) {
    for (const FsScopeRow& scope : kFsScopes) {
      std::vector<nlohmann::json> entries;
      // "app" lists five folders, so scope-app holds each of them, and with its suffix entry each
      // of them twice.
      for (std::string_view folder : names(location.folders)) {
        entries.push_back(nlohmann::json{{"path", folder}});
        if (!scope.below.empty())
          entries.push_back(nlohmann::json{{"path", fmt::format("{}{}", folder, scope.below)}});
      }
      add_permission(
          m,
          AccessPermission{
              fmt::format("scope-{}{}", location.name, scope.suffix), {}, {}, std::move(entries)});
    }
    for (const auto& [kind, group] : kFsSetKinds) {
      // No set uses the -index scope; it is reached only when named directly.
      add_set(m, fmt::format("allow-{}-{}", location.name, kind),
              {std::string(group), fmt::format("scope-{}", location.name)});
      add_set(m, fmt::format("allow-{}-{}-recursive", location.name, kind),
              {std::string(group), fmt::format("scope-{}-recursive", location.name)});
    }
  }
  for (std::string_view id : names(kFsEmptyPermissions))
    add_permission(m, AccessPermission{std::string(id), {}, {}, {}});
  add_set(m, "deny-default", texts(kFsDenyDefault));
  set_default(m, texts(kFsDefault));
  return m;
}

// "core:app" -> "app"; a plug-in's manifest is named after its module.
std::string_view module_of(std::string_view manifest) {
  // Only the "core:" prefix is dropped, so a core module and a plug-in both key their commands by
  // their bare module name.
  return manifest.starts_with("core:") ? manifest.substr(5) : manifest;
}

// Expands sets depth first, recording every permission it reaches under the single grant it was
// built with; grants is written through the reference, manifests is only read.
struct Resolver {
  const AccessManifests& manifests;
  AccessGrants& grants;
  CommandGrant grant;

  const AccessManifest& manifest(std::string_view name) const {
    auto it = manifests.find(name);
    // A manifest name that is not in the tables throws logic_error instead of granting nothing.
    if (it == manifests.end()) throw std::logic_error(fmt::format("no manifest \"{}\"", name));
    return it->second;
  }

  void expand_default(std::string_view name) {
    const AccessManifest& m = manifest(name);
    // A manifest without a default set adds nothing.
    if (m.default_set) expand_set(name, *m.default_set);
  }

  void expand_set(std::string_view name, const AccessPermissionSet& set) {
    const AccessManifest& m = manifest(name);
    for (const std::string& member : set.members) {
      // A member is looked up first as a permission, then as a set of the same manifest, then as
      // another manifest's ":default"; e.g. core's "core:window:default" is neither in core, so it
      // is cut to "core:window" and that manifest's default is expanded.
      if (auto p = m.permissions.find(member); p != m.permissions.end()) {
        reach(name, p->second);
      } else if (auto s = m.permission_sets.find(member); s != m.permission_sets.end()) {
        expand_set(name, s->second);
      } else if (member.ends_with(":default") &&
                 manifests.contains(member.substr(0, member.size() - 8))) {
        // Granting "core" grants every core module's defaults.
        expand_default(std::string_view(member).substr(0, member.size() - 8));
      } else {
        // An unknown member throws logic_error naming the member and the manifest.
        throw std::logic_error(fmt::format("\"{}\" names no permission of \"{}\"", member, name));
      }
    }
  }

  void add(std::map<std::string, std::vector<CommandGrant>, std::less<>>& map,
           std::string_view module, const std::string& command) {
    // The key is "plugin:<module>|<command>", e.g. core:window's close gives
    // "plugin:window|close".
    auto& list = map[fmt::format("plugin:{}|{}", module, command)];
    // A grant equal in windows, webviews, origin and remote URLs to one already listed is skipped,
    // so a command reached through several sets keeps a single entry.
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
        // Scopes from several permissions are appended with no removal of duplicates, so a
        // permission reached twice adds its entries twice.
        scope->second.allowed.insert(scope->second.allowed.end(), permission.allowed_scope->begin(),
                                     permission.allowed_scope->end());
      }
    }
  }
};

bool origin_matches(const CommandGrant& grant, const CommandCaller& caller) {
  // A local grant fits any local caller; a remote grant also needs the caller's page URL to fit
  // one of its URL globs, so a remote grant with no URLs fits nothing.
  if (grant.origin != caller.origin) return false;
  if (grant.origin == GrantOrigin::local) return true;
  return std::any_of(grant.remote_urls.begin(), grant.remote_urls.end(),
                     [&](const std::string& p) { return glob_match(p, caller.page_url); });
}

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  // An empty pattern list matches no label.
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, label); });
}

}  // namespace

AccessManifests access_manifests() {
  AccessManifests m;
  AccessManifest core;
  // The core manifest has no permissions of its own, only a default that names every module's
  // default.
  set_default(core, texts(kCoreDefault));
  m.emplace("core", std::move(core));
  for (const CoreModuleRow& row : kCoreModules) {
    AccessManifest module;
    add_command_pairs(module, row.granted);
    // Granted and other commands both get allow and deny pairs, but the default below lists only
    // allow-<granted>.
    add_command_pairs(module, row.others);
    std::vector<std::string> allowed;
    for (std::string_view command : names(row.granted))
      allowed.push_back("allow-" + hyphenated(command));
    set_default(module, std::move(allowed));
    m.emplace(std::string(row.manifest), std::move(module));
  }
  for (const PluginRow& row : kPlugins) m.emplace(std::string(row.manifest), plugin_manifest(row));
  m.emplace("fs", fs_manifest());
  return m;
}

AccessGrants resolve_grants(const AccessManifests& manifests,
                            std::span<const std::string_view> granted, std::string_view window) {
  AccessGrants grants;
  // Every grant made here is local and names only the given window, with no webview patterns and
  // no remote URLs.
  Resolver resolver{manifests, grants,
                    CommandGrant{{std::string(window)}, {}, GrantOrigin::local, {}}};
  // Only the defaults of the granted manifests are expanded, so a permission that no default
  // reaches grants nothing.
  for (std::string_view name : granted) resolver.expand_default(name);
  return grants;
}

AccessControl build_access_control() {
  // updater has a manifest but is not granted, so its plugin:updater|… commands find no allow
  // entry and are refused.
  static constexpr std::string_view kGranted[] = {"core", "dialog", "fs", "opener", "shell"};
  AccessControl control{access_manifests(), {}};
  // Every grant is tied to the window labelled "main".
  control.grants = resolve_grants(control.manifests, kGranted, "main");
  return control;
}

std::expected<void, std::string> check_command_access(const AccessGrants& grants,
                                                      std::string_view command,
                                                      const CommandCaller& caller) {
  // An application command, one without the "plugin:" prefix, from a local caller passes unchecked
  // unless app_commands_governed is set; remote callers always go through the lists.
  if (!command.starts_with("plugin:") && caller.origin == GrantOrigin::local &&
      !grants.app_commands_governed) {
    return {};
  }
  auto refuse = [&] {
    return std::unexpected(fmt::format("Command {} not allowed by ACL", command));
  };
  if (auto denied = grants.denied_commands.find(command); denied != grants.denied_commands.end()) {
    for (const CommandGrant& grant : denied->second) {
      // A deny needs only the origin to fit, not the window or webview label, and it wins over any
      // allow.
      if (origin_matches(grant, caller)) return refuse();
    }
  }
  auto allowed = grants.allowed_commands.find(command);
  // A command that was never granted is refused; e.g. "plugin:window|close" lies in core:window's
  // others, which no default reaches.
  if (allowed == grants.allowed_commands.end()) return refuse();
  for (const CommandGrant& grant : allowed->second) {
    // With grants from resolve_grants only the window pattern is set, so the caller's window label
    // must fit it, which for "main" means exactly "main".
    if (origin_matches(grant, caller) && (any_match(grant.webview_patterns, caller.webview_label) ||
                                          any_match(grant.window_patterns, caller.window_label))) {
      return {};
    }
  }
  return refuse();
}

const AccessScope* global_scope(const AccessGrants& grants, std::string_view module) {
  // Null when no command-less permission of the module was reached.
  auto it = grants.global_scopes.find(module);
  return it == grants.global_scopes.end() ? nullptr : &it->second;
}

// '?' matches any one character and '*' any run, the empty one included; there is no escape, so a
// '*' or '?' in the pattern always acts as a wildcard.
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
      // After a mismatch the last star takes one more character and matching resumes just after
      // it: "a*c" against "abbc" retries at the first b, then at the second, until c lines up.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match the empty rest, so "ab*" matches "ab"; an empty pattern matches only
  // empty text.
  return p == pattern.size();
}

}  // namespace vorin
