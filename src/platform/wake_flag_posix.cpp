#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/process.hpp"
#include "platform/spawn_posix.hpp"

namespace vorin::platform {

WakeFlag::WakeFlag() : descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeFlag::raise() {
  std::lock_guard lock(mutex_);
  if (raised_.exchange(true)) return;
  std::uint64_t one = 1;
  if (descriptor_.valid()) (void)!::write(descriptor_.get(), &one, sizeof one);
}

void WakeFlag::lower() {
  std::lock_guard lock(mutex_);
  if (!raised_.load()) return;
  // Quiet first: a monitor that wakes in between finds the flag still up, which it is.
  std::uint64_t count = 0;
  if (descriptor_.valid()) (void)!::read(descriptor_.get(), &count, sizeof count);
  raised_.store(false);
}

}  // namespace vorin::platform
