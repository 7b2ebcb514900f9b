#pragma once

#include <expected>
#include <string>

namespace vorin {

// libsodium must be started before any other of its calls; a start that fails is reported as
// such, never as a bad checksum or signature.
[[nodiscard]] std::expected<void, std::string> start_sodium();

}  // namespace vorin
