#include <errno.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

#include "platform/spawn_posix.hpp"

namespace vorin::platform::detail {

std::expected<int, int> wait_exit_code(pid_t pid) {
  int status = 0;
  if (retry_on_eintr([&] { return ::waitpid(pid, &status, 0); }) < 0) return std::unexpected(errno);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

void reap_in_background(pid_t pid, std::function<void(int)> then) {
  try {
    // Detached on purpose: the child may outlive the application (a self-update installer
    // does), and nothing may wait for it to end, the application's own end least of all. The
    // thread touches only its child's id and what `then` holds by value, never its caller.
    std::thread([pid, then = std::move(then)] {
      auto code = wait_exit_code(pid);
      if (then) then(code.value_or(-1));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child stays a zombie until the application ends.
  }
}

UniqueFd open_exit_watch(pid_t pid) {
  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

}  // namespace vorin::platform::detail
