#pragma once

#include <string_view>

#include "context/acl.hpp"

namespace vorin::shell {

// True when `value` matches an allowed entry of `scope` under `key` ("path" or "url") and no
// denied one; a missing scope allows nothing.
bool scope_allows(const AccessScope* scope, std::string_view key, std::string_view value);

}  // namespace vorin::shell
