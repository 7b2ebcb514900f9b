#include "services/update/sodium.hpp"

#include <sodium.h>

namespace vorin {

std::expected<void, std::string> start_sodium() {
  // Safe to call again and from several threads; later calls answer at once.
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium cannot be started"));
  return {};
}

}  // namespace vorin
