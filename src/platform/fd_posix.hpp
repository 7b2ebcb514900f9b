#pragma once

// Internal to the POSIX sources of src/platform: what they share about system calls.

#include <errno.h>

#include <cstddef>
#include <expected>
#include <string>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace vorin::platform::detail {

inline constexpr std::size_t kChunk = 65536;  // the most bytes one read or write moves

// Calls `call` again while it fails (answers -1) with EINTR; its last answer, errno kept.
// Allocates nothing and calls nothing else, so it may run between fork and exec.
template <class F>
auto retry_on_eintr(F call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

// Both ends of a new pipe, O_CLOEXEC; the errno when none can be had.
struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};
[[nodiscard]] std::expected<PipeEnds, int> open_pipe();

inline std::unexpected<std::string> os_failure(int error_number) {
  return std::unexpected(os_error_text(error_number));
}
inline std::unexpected<std::string> last_os_failure() { return os_failure(errno); }

}  // namespace vorin::platform::detail
