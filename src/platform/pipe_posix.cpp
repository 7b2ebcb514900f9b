/*
 * Owns POSIX descriptors: reset and close shut the one held, and open_pipe makes a close-on-exec
 * pipe with each end owned.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/fd_posix.hpp"
#include "platform/process.hpp"

namespace vorin::platform {

void detail::UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Answers 0 when nothing is held, else 0 or the errno that ::close set.
int detail::UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  int result = ::close(release()) == 0 ? 0 : errno;
  return result;
}

std::expected<detail::PipeEnds, int> detail::open_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  return PipeEnds{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

Pipe detail::adopt_pipe(int descriptor) { return Pipe(descriptor); }

}  // namespace vorin::platform
