// The watchdog that ends the process groups of the program's children once the program has gone,
// however it went: a kill -9 runs no code of the program, so the watchdog is a process of its own.
// It holds one end of a socket pair; the kernel closes the program's end when the program ends,
// and the watchdog, reading end of file, kills every group it was told of. Groups are told as
// 32-bit numbers: a group to guard, or its negation once it is forgotten.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "platform/process.hpp"
#include "platform/spawn_posix.hpp"

namespace vorin::platform {

namespace detail {

namespace {

// The most groups one watchdog keeps; more live children than this are not guarded.
constexpr int kMaxGroups = 1024;

// Runs in the forked watchdog, which has only the forking thread: nothing but async-signal-safe
// calls, no allocation. It keeps a copy of the program's memory as it was at the fork, which is why
// the application starts it early.
[[noreturn]] void watch(int socket) {
  // The program's descriptors go first: a pipe's write end held here would keep its reader from
  // seeing the end.
  if (::dup2(socket, 3) < 0) ::_exit(1);
  ::close_range(4, ~0U, 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // The program's own handlers came along with the fork; the watchdog outlives the requests to
  // end that the program handles and goes only with its socket.
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
    ::sigaction(signal, &ignore, nullptr);
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
  // Out of the program's session and group, so that what ends those leaves the watchdog to do
  // its work; out of its folder, so that it keeps no file system busy.
  ::setsid();
  if (::chdir("/") != 0) {
    // Staying in the folder harms nothing but its unmounting.
  }

  pid_t groups[kMaxGroups];
  int count = 0;
  unsigned char pending[sizeof(std::int32_t)];
  std::size_t filled = 0;
  while (true) {
    unsigned char chunk[256];
    ssize_t got = retry_on_eintr([&] { return ::read(3, chunk, sizeof chunk); });
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      pending[filled++] = chunk[i];
      if (filled < sizeof pending) continue;
      filled = 0;
      std::int32_t value = 0;
      std::memcpy(&value, pending, sizeof value);
      if (value > 0) {
        if (count < kMaxGroups) groups[count++] = value;
      } else {
        for (int j = 0; j < count; ++j) {
          if (groups[j] != -value) continue;
          groups[j] = groups[--count];
          break;
        }
      }
    }
  }
  for (int j = 0; j < count; ++j) ::kill(-groups[j], SIGKILL);
  ::_exit(0);
}

class GroupGuard {
 public:
  void prepare() {
    std::lock_guard lock(mutex_);
    if (!socket_.valid()) start();
  }

  void guard(pid_t group) {
    std::lock_guard lock(mutex_);
    prune();
    groups_.insert(group);
    if (!socket_.valid() ? !start() : !tell(group)) restart();
  }

  void forget_ended() {
    std::lock_guard lock(mutex_);
    prune();
  }

 private:
  // A group that holds no process any more is forgotten before its number can be taken again.
  void prune() {
    for (auto it = groups_.begin(); it != groups_.end();) {
      if (::kill(-*it, 0) == 0 || errno != ESRCH) {
        ++it;
        continue;
      }
      (void)tell(-*it);
      it = groups_.erase(it);
    }
  }

  bool tell(std::int32_t value) {
    if (!socket_.valid()) return false;
    ssize_t sent =
        retry_on_eintr([&] { return ::send(socket_.get(), &value, sizeof value, MSG_NOSIGNAL); });
    // Four bytes fit a socket buffer whole; anything else means the watchdog is gone.
    return sent == static_cast<ssize_t>(sizeof value);
  }

  // A watchdog that went (someone killed it) is replaced and told every group again.
  void restart() {
    socket_.reset();
    if (watchdog_ > 0) (void)::waitpid(watchdog_, nullptr, WNOHANG);
    watchdog_ = -1;
    if (!start()) return;
    for (pid_t group : groups_)
      if (!tell(group)) return;
  }

  bool start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    pid_t pid = ::fork();
    // The child never returns from watch, so no owner's destructor runs there.
    if (pid == 0) watch(theirs.get());
    theirs.reset();
    if (pid < 0) return false;
    socket_ = std::move(ours);
    watchdog_ = pid;
    for (pid_t group : groups_)
      if (!tell(group)) return false;
    return true;
  }

  std::mutex mutex_;
  UniqueFd socket_;  // the program's end; closed by the kernel when the program ends
  pid_t watchdog_ = -1;
  std::set<pid_t> groups_;
};

// Never destroyed: children may be started and ended until the very end of the program, and
// the kernel closes the socket then.
GroupGuard& group_guard() {
  static GroupGuard* guard = new GroupGuard;
  return *guard;
}

}  // namespace

void prepare_group_guard() { group_guard().prepare(); }

void guard_group(pid_t group) { group_guard().guard(group); }

void forget_ended_groups() { group_guard().forget_ended(); }

}  // namespace detail

void prepare_child_guard() { detail::prepare_group_guard(); }

}  // namespace vorin::platform
