#pragma once

#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorin {

// One named permission of a manifest ("allow-open", "deny-open", a scope permission).
struct AccessPermission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  // Present only in scope permissions: {"path": ...} or {"url": ...} objects.
  std::optional<std::vector<nlohmann::json>> allowed_scope;
};

struct AccessPermissionSet {
  std::string identifier;
  std::string description;
  // Identifiers of permissions or sets of the same manifest ("core": other manifests' defaults).
  std::vector<std::string> members;
};

struct AccessManifest {
  std::optional<AccessPermissionSet> default_set;
  std::map<std::string, AccessPermission> permissions;
  std::map<std::string, AccessPermissionSet> permission_sets;
};

// Keyed by manifest name: "core", "core:app", ..., "dialog", "fs", "opener", "shell", "updater".
using AccessManifests = std::map<std::string, AccessManifest, std::less<>>;

enum class GrantOrigin { local, remote };

struct CommandGrant {
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  GrantOrigin origin = GrantOrigin::local;
  // Address patterns of a remote grant.
  std::vector<std::string> remote_urls;
};

struct AccessScope {
  std::vector<nlohmann::json> allowed;
  std::vector<nlohmann::json> denied;
};

struct AccessGrants {
  // Keyed by "plugin:<module>|<command>".
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
  // Keyed by module name ("fs", "opener").
  std::map<std::string, AccessScope, std::less<>> global_scopes;
  bool app_commands_governed = false;
};

struct AccessControl {
  AccessManifests manifests;
  AccessGrants grants;
};

// Every manifest, built from the tables in acl.cpp; the window's grants are resolved from them.
AccessManifests access_manifests();

// Expands the default sets of `granted` manifests into the grants of window `window`.
AccessGrants resolve_grants(const AccessManifests& manifests,
                            std::span<const std::string_view> granted, std::string_view window);

// The manifests and the grants of window "main": the default sets of "core", "dialog", "fs",
// "opener" and "shell".
AccessControl build_access_control();

// Who sends a command.
struct CommandCaller {
  std::string_view window_label = "main";
  std::string_view webview_label = "main";
  GrantOrigin origin = GrantOrigin::local;
  // The page's address; looked at only for remote grants.
  std::string_view page_url;
};

// Empty when `command` may run; otherwise "Command {} not allowed by ACL". A bare name from
// local content passes without a lookup (it belongs to the application's dispatcher).
[[nodiscard]] std::expected<void, std::string> check_command_access(const AccessGrants& grants,
                                                                    std::string_view command,
                                                                    const CommandCaller& caller);

// The global scope of a module, or null when it has none.
const AccessScope* global_scope(const AccessGrants& grants, std::string_view module);

// "*" any run of characters, "?" one character; everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vorin
