/*
 * Tests the access-control table that build_access_control produces, and the check_command_access
 * and glob_match functions that decide a call. The table holds grants, which say which plugin
 * commands a caller may run, global scopes, and per-module permission manifests. Each test that
 * reads the built table goes through control(), so the table is built on first use and shared by
 * later tests. Grant keys are spelled "plugin:<module>|<command>". Nearly every expectation is an
 * exact count or an exact list, so any grant or permission added to or removed from the build must
 * also be changed here.
 */
#include "context/acl.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vorin {
namespace {

// The function-local static builds the table once for the whole test binary. Its initialization is
// thread-safe, and the reference stays valid until the program ends.
const AccessControl& control() {
  static const AccessControl built = build_access_control();
  return built;
}

// Turns command names into grant keys in input order. For example, ("fs", {"mkdir"}) gives
// {"plugin:fs|mkdir"}. An empty list gives an empty vector.
std::vector<std::string> keys_of(std::string_view module, std::vector<std::string> commands) {
  std::vector<std::string> keys;
  for (const std::string& c : commands) keys.push_back(fmt::format("plugin:{}|{}", module, c));
  return keys;
}

// Compares the whole key set of allowed_commands with the lists below, so both a missing grant and
// an extra grant fail. Each key must carry exactly one grant: window pattern "main", no webview
// pattern, and local origin.
TEST(AccessGrants, HoldExactlyTheGrantedCommands) {
  std::set<std::string> expected;
  // Because expected is a set, a command listed twice collapses to one entry, and the size check
  // below then fails.
  auto add = [&](std::string_view module, std::vector<std::string> commands) {
    for (auto& key : keys_of(module, std::move(commands))) expected.insert(key);
  };
  add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
              "supports_multiple_windows", "version", "shell_version"});
  add("dialog", {"message", "open", "save"});
  add("event", {"emit", "emit_to", "listen", "unlisten"});
  add("fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
             "read_text_file_lines_next"});
  add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  add("menu", {"append",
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
               "text"});
  add("opener", {"open_url", "reveal_item_in_dir"});
  add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
               "resolve_directory"});
  add("resources", {"close"});
  add("shell", {"open"});
  add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
               "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
               "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  add("webview",
      {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  add("window",
      {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
       "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
       "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
       "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
       "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
       "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
       "scale_factor",       "scene_identifier",   "theme",           "title"});
  // Checks the hand-written lists themselves. The counts are 8 app, 3 dialog, 4 event, 7 fs, 5
  // image, 22 menu, 2 opener, 8 path, 1 resources, 1 shell, 12 tray, 4 webview and 28 window,
  // which add up to 105.
  ASSERT_EQ(expected.size(), 105u);

  const AccessGrants& grants = control().grants;
  std::set<std::string> actual;
  for (const auto& [key, list] : grants.allowed_commands) {
    actual.insert(key);
    // ASSERT ends the test at the first key with a different grant count, so list[0] below is
    // never read from an empty list.
    ASSERT_EQ(list.size(), 1u) << key;
    EXPECT_EQ(list[0].window_patterns, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(list[0].webview_patterns.empty()) << key;
    EXPECT_EQ(list[0].origin, GrantOrigin::local) << key;
  }
  EXPECT_EQ(actual, expected);
  // With no deny entries, the deny-wins rule never applies to the built table. The hand-made table
  // in DeniedEntriesWinAndPatternsAreGlobs covers that rule instead.
  EXPECT_TRUE(grants.denied_commands.empty());
  EXPECT_FALSE(grants.app_commands_governed);
}

TEST(AccessGrants, GlobalScopesAreFsEmptyAndOpenerUrls) {
  const AccessGrants& grants = control().grants;
  // Exactly two global scopes exist. fs has empty allow and deny lists, and opener has URL
  // patterns. shell has none, so global_scope returns nullptr for it.
  ASSERT_EQ(grants.global_scopes.size(), 2u);
  const AccessScope* fs = global_scope(grants, "fs");
  ASSERT_NE(fs, nullptr);
  EXPECT_TRUE(fs->allowed.empty());
  EXPECT_TRUE(fs->denied.empty());
  const AccessScope* opener = global_scope(grants, "opener");
  ASSERT_NE(opener, nullptr);
  // These are compared as a vector, so the order mailto, tel, http, https matters as well as the
  // contents.
  const std::vector<nlohmann::json> urls = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(opener->allowed, urls);
  EXPECT_TRUE(opener->denied.empty());
  EXPECT_EQ(global_scope(grants, "shell"), nullptr);
}

// Holds one expected row per manifest. The permission count, the set count and the default set
// size are always checked. The default set's members are compared in order only when
// default_members is non-empty.
struct ManifestCase {
  std::string name;
  std::size_t permissions;
  std::size_t sets;
  std::vector<std::string> default_members;  // checked when given
  std::size_t default_size;
};

TEST(AccessManifests, HaveTheirCountsAndDefaultSets) {
  const ManifestCase cases[] = {
      {"core",
       0,
       0,
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"},
       9},
      {"core:app", 30, 0, {}, 8},
      {"core:event", 8, 0, {"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten"}, 4},
      {"core:image", 10, 0, {}, 5},
      {"core:menu", 44, 0, {}, 22},
      {"core:path", 16, 0, {}, 8},
      {"core:resources", 2, 0, {"allow-close"}, 1},
      {"core:tray", 24, 0, {}, 12},
      {"core:webview", 36, 0, {}, 4},
      {"core:window", 156, 0, {}, 28},
      {"dialog", 10, 0, {"allow-message", "allow-save", "allow-open"}, 3},
      {"fs",
       140,
       151,
       {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"},
       3},
      {"opener", 7, 0, {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}, 3},
      {"shell", 10, 0, {"allow-open"}, 1},
      {"updater",
       8,
       0,
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"},
       4},
  };
  const AccessManifests& manifests = control().manifests;
  // There are 15 manifests and 15 distinct rows below, so every manifest is looked up once.
  ASSERT_EQ(manifests.size(), 15u);
  std::size_t permissions = 0, sets = 0;
  for (const ManifestCase& c : cases) {
    const auto it = manifests.find(c.name);
    ASSERT_NE(it, manifests.end()) << c.name;
    const AccessManifest& m = it->second;
    EXPECT_EQ(m.permissions.size(), c.permissions) << c.name;
    EXPECT_EQ(m.permission_sets.size(), c.sets) << c.name;
    // Every manifest, including plain "core", must have a default set whose identifier is
    // "default".
    ASSERT_TRUE(m.default_set) << c.name;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->members.size(), c.default_size) << c.name;
    // An empty default_members list skips the member comparison. For example, the core:app row
    // checks only that its default set has 8 members.
    if (!c.default_members.empty()) {
      EXPECT_EQ(m.default_set->members, c.default_members);
    }
    // Each map key must equal the permission's own identifier, so lookups by id and the stored
    // identifier agree.
    for (const auto& [id, p] : m.permissions) EXPECT_EQ(p.identifier, id);
    permissions += m.permissions.size();
    sets += m.permission_sets.size();
  }
  // The row counts add up to 501: 30+8+10+44+16+2+24+36+156+10+140+7+10+8. All 151 sets come from
  // fs.
  EXPECT_EQ(permissions, 501u);
  EXPECT_EQ(sets, 151u);
}

// In each core: manifest, every permission is allow-X or deny-X and names exactly one command,
// where X is that command with '_' turned into '-'. The opposite command list must be empty, there
// must be no scope, and the counterpart must exist. For example, command set_as_app_menu yields
// allow-set-as-app-menu, which must pair with deny-set-as-app-menu.
TEST(AccessManifests, CoreModulesHoldOnlyAllowDenyPairs) {
  for (const auto& [name, m] : control().manifests) {
    // The "core:" prefix skips the plain "core" manifest and every plugin manifest.
    if (!name.starts_with("core:")) continue;
    for (const auto& [id, p] : m.permissions) {
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-")) << id;
      const auto& commands = allow ? p.allowed_commands : p.denied_commands;
      ASSERT_EQ(commands.size(), 1u) << id;
      // This is a copy because std::replace rewrites it in place, and the stored command must stay
      // unchanged.
      std::string spelled = commands[0];
      std::replace(spelled.begin(), spelled.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + spelled);
      EXPECT_TRUE((allow ? p.denied_commands : p.allowed_commands).empty()) << id;
      EXPECT_FALSE(p.allowed_scope) << id;
      // Each allow has its deny.
      EXPECT_TRUE(m.permissions.contains((allow ? "deny-" : "allow-") + spelled)) << id;
    }
  }
}

// Checks the fs and dialog permissions that do not follow the one-command allow/deny pattern:
// multi-command grants, a set of deny permissions, and scope-only permissions.
TEST(AccessManifests, PluginSpecialsAreWhatTheirNamesSay) {
  const AccessManifests& manifests = control().manifests;
  const auto& fs = manifests.at("fs");
  EXPECT_EQ(fs.permissions.at("allow-read-text-file-lines").allowed_commands,
            (std::vector<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(fs.permissions.at("allow-write-file").allowed_commands,
            (std::vector<std::string>{"write_file", "open", "write"}));
  EXPECT_EQ(fs.permissions.at("create-app-specific-dirs").allowed_commands,
            std::vector<std::string>{"mkdir"});
  EXPECT_EQ(fs.permission_sets.at("deny-default").members,
            (std::vector<std::string>{"deny-webview-data-linux", "deny-webview-data-windows"}));
  // Counts the fs permissions that carry an allowed scope. There must be 75 of them, each granting
  // no command, and each scope entry must have a "path" key.
  std::size_t scope_permissions = 0;
  for (const auto& [id, p] : fs.permissions) {
    if (p.allowed_scope) {
      ++scope_permissions;
      EXPECT_TRUE(p.allowed_commands.empty()) << id;
      for (const auto& entry : *p.allowed_scope) EXPECT_TRUE(entry.contains("path")) << id;
    }
  }
  EXPECT_EQ(scope_permissions, 75u);
  // Every fs set except deny-default pairs two members. The first must be a known permission, and
  // the second must carry an allowed scope. at() throws if the second member is missing, and the
  // test then fails.
  for (const auto& [id, set] : fs.permission_sets) {
    if (id == "deny-default") continue;
    ASSERT_EQ(set.members.size(), 2u) << id;
    EXPECT_TRUE(fs.permissions.contains(set.members[0])) << id;
    EXPECT_TRUE(fs.permissions.at(set.members[1]).allowed_scope) << id;
  }
  const auto& dialog = manifests.at("dialog");
  // allow-ask and deny-confirm both resolve to the single "message" command.
  EXPECT_EQ(dialog.permissions.at("allow-ask").allowed_commands,
            std::vector<std::string>{"message"});
  EXPECT_EQ(dialog.permissions.at("deny-confirm").denied_commands,
            std::vector<std::string>{"message"});
}

// Describes one access check: the command key, the calling identity, and whether the call should
// pass.
struct AccessCase {
  std::string command;
  CommandCaller caller;
  bool allowed;
};

// The test expects a default-constructed CommandCaller to pass the built table's main-window,
// local-origin grants. Updater, fs write and shell execute are refused because no grant lists
// them. "get_queue" has no plugin prefix and is expected to pass for local callers in any window,
// but not for a remote caller.
TEST(CommandAccess, AllowsTheGrantsAndRefusesTheRest) {
  const CommandCaller main_window{};
  const CommandCaller other_window{"settings", "settings", GrantOrigin::local, ""};
  const CommandCaller remote{"main", "main", GrantOrigin::remote, "https://example.invalid/"};
  const AccessCase cases[] = {
      {"plugin:app|version", main_window, true},
      {"plugin:event|listen", main_window, true},
      {"plugin:event|unlisten", main_window, true},
      {"plugin:dialog|open", main_window, true},
      {"plugin:opener|open_url", main_window, true},
      {"plugin:updater|check", main_window, false},
      {"plugin:updater|download_and_install", main_window, false},
      {"plugin:fs|write_file", main_window, false},
      {"plugin:opener|open_path", main_window, false},
      {"plugin:shell|execute", main_window, false},
      {"plugin:app|version", other_window, false},
      {"plugin:app|version", remote, false},
      {"plugin:nothing|here", main_window, false},
      {"get_queue", main_window, true},
      {"get_queue", other_window, true},
      {"get_queue", remote, false},
  };
  for (const AccessCase& c : cases) {
    const auto result = check_command_access(control().grants, c.command, c.caller);
    if (c.allowed) {
      EXPECT_TRUE(result) << c.command;
    } else {
      // ASSERT_FALSE comes before error(), so error() is only read from a failed result. The
      // message must be exactly "Command <key> not allowed by ACL".
      ASSERT_FALSE(result) << c.command;
      EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
    }
  }
}

// Uses a hand-built table. The same grant in both the allow and deny maps for stat must refuse the
// call, so deny wins. Window pattern "ma*" must accept "main2". The remote grant's URL glob must
// accept a.example.test and reject a.other.test.
TEST(CommandAccess, DeniedEntriesWinAndPatternsAreGlobs) {
  AccessGrants grants;
  const CommandGrant any_main{{"ma*"}, {}, GrantOrigin::local, {}};
  grants.allowed_commands["plugin:fs|read_file"] = {any_main};
  grants.allowed_commands["plugin:fs|stat"] = {any_main};
  grants.denied_commands["plugin:fs|stat"] = {any_main};
  grants.allowed_commands["plugin:app|name"] = {
      CommandGrant{{"main"}, {}, GrantOrigin::remote, {"https://*.example.test/*"}}};

  EXPECT_TRUE(
      check_command_access(grants, "plugin:fs|read_file", {"main2", "x", GrantOrigin::local, ""}));
  // A default caller passes "ma*" elsewhere, so the refusal here comes only from the deny entry.
  EXPECT_FALSE(check_command_access(grants, "plugin:fs|stat", {}));
  EXPECT_TRUE(
      check_command_access(grants, "plugin:app|name",
                           {"main", "main", GrantOrigin::remote, "https://a.example.test/p"}));
  EXPECT_FALSE(check_command_access(
      grants, "plugin:app|name", {"main", "main", GrantOrigin::remote, "https://a.other.test/p"}));
  // A default caller, which passes local main grants, is refused a grant whose origin is remote.
  EXPECT_FALSE(check_command_access(grants, "plugin:app|name", {}));
}

TEST(GlobMatch, StarsAndQuestionMarks) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"*", "", true},
      {"m*n", "main", true},
      {"m*n", "mains", false},
      {"?ain", "main", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"", "", true},
      {"https://*", "https://a/b", true},
  };
  for (const auto& [pattern, text, match] : cases) {
    EXPECT_EQ(glob_match(pattern, text), match) << pattern << " ~ " << text;
  }
}

}  // namespace
}  // namespace vorin
