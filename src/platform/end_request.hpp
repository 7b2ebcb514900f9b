#pragma once

#include <expected>
#include <functional>
#include <string>

namespace vorin::platform {

// Calls `handler`, on a thread of its own, each time the system asks the application to end
// (here SIGTERM, SIGINT and SIGHUP), with the exit code that tells such an end, so that the
// application ends in its own time instead of at once. Set up once; a later call fails. Fails with
// the os-error text when it cannot be set up.
[[nodiscard]] std::expected<void, std::string> on_end_request(
    std::function<void(int exit_code)> handler);

}  // namespace vorin::platform
