/*
 * Supplies the current system time and random version-4 UUIDs. A UUID's 16 bytes come from
 * getrandom, or from std::random_device when getrandom falls short, and then get their version and
 * variant bits forced.
 */
#include <errno.h>
#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cstdint>
#include <random>

#include "platform/clock.hpp"
#include "platform/fd_posix.hpp"

namespace vorin::platform {

std::chrono::system_clock::time_point system_time_now() { return std::chrono::system_clock::now(); }

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t count = detail::retry_on_eintr(
        [&] { return ::getrandom(bytes.data() + filled, bytes.size() - filled, 0); });
    // A zero or failed read ends the loop, and the fallback then overwrites every byte, those
    // already filled included.
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled < bytes.size()) {
    // A kernel without getrandom: the library's own source of entropy.
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits, 36 characters in
    // all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

}  // namespace vorin::platform
