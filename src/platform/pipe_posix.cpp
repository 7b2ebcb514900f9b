#include <unistd.h>

#include <utility>

#include "platform/process.hpp"
#include "platform/spawn_posix.hpp"

namespace vorin::platform {

void detail::close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Pipe::Pipe(Pipe&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    detail::close_fd(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

Pipe::~Pipe() { detail::close_fd(descriptor_); }

Pipe detail::adopt_pipe(int descriptor) { return Pipe(descriptor); }

}  // namespace vorin::platform
