/*
 * Checks a path or address against an access scope: any matching denied glob vetoes it, otherwise
 * one allowed glob must match, and a null scope permits nothing.
 */
#include "shell/scope.hpp"

#include <algorithm>

namespace vorin::shell {

namespace {

bool any_match(const std::vector<nlohmann::json>& entries, std::string_view key,
               std::string_view value) {
  return std::ranges::any_of(entries, [&](const nlohmann::json& entry) {
    auto pattern = entry.find(key);
    // Malformed entries (not an object, no such key, a non-string pattern) never match, so they
    // neither allow nor deny.
    return entry.is_object() && pattern != entry.end() && pattern->is_string() &&
           glob_match(pattern->get_ref<const std::string&>(), value);
  });
}

}  // namespace

bool scope_allows(const AccessScope* scope, std::string_view key, std::string_view value) {
  if (scope == nullptr) return false;
  return !any_match(scope->denied, key, value) && any_match(scope->allowed, key, value);
}

}  // namespace vorin::shell
