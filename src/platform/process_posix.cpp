#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/spawn_posix.hpp"

extern char** environ;

namespace vorin::platform {

namespace detail {

namespace {

constexpr std::size_t kReadChunk = 65536;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return attr_ok_ && actions_ok_; }
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;

 private:
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace

std::expected<StartedChild, int> start_child(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             ChildOutput output, bool own_process_group) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (!setup.ok()) return std::unexpected(ENOMEM);

  // The child starts with no blocked signals and SIGPIPE at its default, whatever the
  // application set for itself.
  sigset_t signals;
  sigemptyset(&signals);
  ::posix_spawnattr_setsigmask(&setup.attr_, &signals);
  sigaddset(&signals, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&setup.attr_, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&setup.attr_, 0);
  }
  ::posix_spawnattr_setflags(&setup.attr_, flags);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_pipes = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };

  auto& actions = setup.actions_;
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output == ChildOutput::pipe) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      int error = errno;
      close_pipes();
      return std::unexpected(error);
    }
    ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  } else if (output == ChildOutput::null) {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // Descriptors that other libraries opened without O_CLOEXEC must not leak either.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = -1;
  // glibc's posix_spawnp waits for the exec and answers its errno, so a missing program is
  // reported here and never as an exit code.
  int error = ::posix_spawnp(&pid, program.c_str(), &actions, &setup.attr_, argv.data(), environ);
  if (error != 0) {
    close_pipes();
    return std::unexpected(error);
  }
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  return StartedChild{pid, out_pipe[0], err_pipe[0]};
}

std::expected<int, int> wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

void reap_in_background(pid_t pid, std::function<void(int)> then) {
  try {
    std::thread([pid, then = std::move(then)] {
      auto code = wait_exit_code(pid);
      if (then) then(code.value_or(-1));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child stays a zombie until the application ends.
  }
}

std::optional<std::filesystem::path> find_program(const std::filesystem::path& program) {
  auto runnable = [](const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(file.c_str(), X_OK) == 0;
  };
  if (program.native().find('/') != std::string::npos) {
    if (runnable(program)) return program;
    return std::nullopt;
  }
  if (program.empty()) return std::nullopt;
  const char* env = std::getenv("PATH");
  std::string_view search = env ? env : "/bin:/usr/bin";
  while (true) {
    auto colon = search.find(':');
    std::string_view folder = search.substr(0, colon);
    // An empty entry is the current folder, as execvp reads it.
    auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
    if (runnable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace detail

namespace {

std::unexpected<std::string> os_failure(int error_number) {
  return std::unexpected(os_error_text(error_number));
}

}  // namespace

namespace {

// The exit code once `pid` has ended (reaping it), nothing while it runs.
std::optional<int> exit_code_if_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0) {
    if (errno != EINTR) return -1;  // not ours to wait for any more: count it as failed
  }
  if (info.si_pid == 0) return std::nullopt;
  return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

// Appends up to one chunk; false once the stream has ended. `failure` gets a read error.
bool read_chunk(int fd, std::string& sink, int& failure) {
  std::size_t old_size = sink.size();
  sink.resize(old_size + detail::kReadChunk);
  ssize_t count = ::read(fd, sink.data() + old_size, detail::kReadChunk);
  int error = errno;
  sink.resize(old_size + (count > 0 ? static_cast<std::size_t>(count) : 0));
  if (count < 0 && error == EINTR) return true;
  if (count < 0) failure = error;
  return count > 0;
}

// What lies in the pipe when the program has ended; a child it left may write on, unread.
void read_buffered(int fd, std::string& sink) {
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0 || available <= 0) return;
  std::size_t old_size = sink.size();
  sink.resize(old_size + static_cast<std::size_t>(available));
  std::size_t filled = 0;
  while (filled < static_cast<std::size_t>(available)) {
    ssize_t count = ::read(fd, sink.data() + old_size + filled, available - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  sink.resize(old_size + filled);
}

}  // namespace

std::expected<ProcessOutput, std::string> run_process_output(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::optional<std::chrono::milliseconds> time_limit) {
  // A group of its own, so that the limit also ends whatever the program started.
  auto started = detail::start_child(program, args, detail::ChildOutput::pipe, true);
  if (!started) return os_failure(started.error());
  const pid_t pid = started->pid;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (time_limit) deadline = std::chrono::steady_clock::now() + *time_limit;
  // Readable once the program has ended. Without it (an older kernel) the loop looks every
  // 50 ms instead. (The system call directly: glibc 2.36's header of it breaks C++ linkage.)
  int ended_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  ProcessOutput output;
  std::array<pollfd, 3> fds{pollfd{started->stdout_fd, POLLIN, 0},
                            pollfd{started->stderr_fd, POLLIN, 0}, pollfd{ended_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&output.stdout_bytes, &output.stderr_bytes};
  std::optional<int> exit_code;
  int failure = 0;
  // Both pipes are drained together: a child that fills one while we block on the other
  // would otherwise never finish. The end of the program, not of its pipes, ends the run.
  while (failure == 0 && !exit_code) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // One that ended just now is not stopped.
        exit_code = exit_code_if_ended(pid);
        output.timed_out = !exit_code;
        break;
      }
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
    }
    if (ended_fd < 0) wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);
    if (::poll(fds.data(), fds.size(), wait_ms) < 0) {
      if (errno != EINTR) failure = errno;
      continue;
    }
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!read_chunk(fds[i].fd, *sinks[i], failure)) detail::close_fd(fds[i].fd);
    }
    if (ended_fd < 0 || fds[2].revents != 0) exit_code = exit_code_if_ended(pid);
  }
  if (exit_code) {
    for (std::size_t i = 0; i < sinks.size(); ++i)
      if (fds[i].fd >= 0) read_buffered(fds[i].fd, *sinks[i]);
  }
  for (auto& fd : fds) detail::close_fd(fd.fd);
  if (!exit_code) {
    ::kill(-pid, SIGKILL);
    auto code = detail::wait_exit_code(pid);
    if (failure == 0 && !code) failure = code.error();
    if (failure == 0) exit_code = *code;
  }
  if (failure != 0) return os_failure(failure);
  output.exit_code = *exit_code;
  return output;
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

int detail::process_id(const ChildProcess& child) { return child.id_; }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, -1)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      own_group_(other.own_group_),
      reaped_(other.reaped_),
      exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  ChildProcess taken(std::move(other));
  std::swap(id_, taken.id_);
  std::swap(stdout_, taken.stdout_);
  std::swap(stderr_, taken.stderr_);
  std::swap(own_group_, taken.own_group_);
  std::swap(reaped_, taken.reaped_);
  std::swap(exit_code_, taken.exit_code_);
  return *this;  // `taken` now releases what this object held before
}

ChildProcess::~ChildProcess() {
  // Nobody can wait for it any more; reaping it in the background leaves no zombie.
  if (id_ > 0 && !reaped_) detail::reap_in_background(id_);
}

std::expected<ChildProcess, std::string> spawn_process(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       SpawnOptions options) {
  auto output = options.pipe_output ? detail::ChildOutput::pipe : detail::ChildOutput::inherit;
  auto started = detail::start_child(program, args, output, options.own_process_group);
  if (!started) return os_failure(started.error());
  Pipe out = detail::adopt_pipe(started->stdout_fd);
  Pipe err = detail::adopt_pipe(started->stderr_fd);
  if (options.detached) {
    detail::reap_in_background(started->pid);
    return ChildProcess(-1, std::move(out), std::move(err), options.own_process_group);
  }
  return ChildProcess(started->pid, std::move(out), std::move(err), options.own_process_group);
}

std::expected<void, std::string> kill_process(const ChildProcess& child) {
  // Never kill(-1) or kill(0): a child without a pid (detached, moved from) has nothing to end.
  if (child.id_ <= 0) return os_failure(ESRCH);
  if (child.own_group_) {
    // The group outlives a reaped leader while its members (ffmpeg under yt-dlp) still run.
    if (::kill(-child.id_, SIGKILL) != 0) return os_failure(errno);
    return {};
  }
  if (child.reaped_) return {};  // the pid may already belong to someone else
  if (::kill(child.id_, SIGKILL) != 0) return os_failure(errno);
  return {};
}

std::expected<int, std::string> wait_process(ChildProcess& child) {
  if (child.reaped_) return child.exit_code_;
  if (child.id_ <= 0) return os_failure(ECHILD);
  auto code = detail::wait_exit_code(child.id_);
  if (!code) return os_failure(code.error());
  child.reaped_ = true;
  child.exit_code_ = *code;
  return *code;
}

// ---- LineReader ----
//
// End of stream: bytes after the last '\n' come back once as a `line`; the call after that
// (and every later one) answers `end`. An empty stream answers `end` at once.

namespace {

constexpr std::size_t kLineBuffer = 8192;

}  // namespace

LineReader::LineReader(Pipe pipe) : pipe_(std::move(pipe)) {}

LineReader::~LineReader() = default;

ReadResult LineReader::read_line() { return read_line_until(std::nullopt); }

ReadResult LineReader::read_line(std::chrono::milliseconds timeout) {
  return read_line_until(std::chrono::steady_clock::now() + timeout);
}

ReadResult LineReader::read_line_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (true) {
    auto newline = pending_.find('\n', std::max(start_, scanned_));
    if (newline != std::string::npos) {
      ReadResult result{ReadStatus::line, pending_.substr(start_, newline - start_), {}};
      start_ = scanned_ = newline + 1;
      return result;
    }
    scanned_ = pending_.size();
    if (eof_) {
      ReadResult result{start_ < pending_.size() ? ReadStatus::line : ReadStatus::end,
                        pending_.substr(start_),
                        {}};
      pending_.clear();
      start_ = scanned_ = 0;
      return result;
    }
    // Consumed lines leave the buffer once per read, not once per line.
    pending_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    // poll() skips a negative descriptor; the read below reports it instead.
    const int fd = pipe_.descriptor_;
    if (deadline && fd >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               std::chrono::steady_clock::now());
      // A stream that keeps pouring bytes without a line end must not hold the caller past
      // its deadline.
      if (left.count() <= 0 && scanned_ > 0) return {ReadStatus::timeout, {}, {}};
      pollfd watch{fd, POLLIN, 0};
      int ready =
          ::poll(&watch, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return {ReadStatus::error, {}, os_error_text(errno)};
      if (ready == 0) return {ReadStatus::timeout, {}, {}};
    }
    std::size_t old_size = pending_.size();
    pending_.resize(old_size + kLineBuffer);
    ssize_t count = ::read(fd, pending_.data() + old_size, kLineBuffer);
    int error = errno;
    pending_.resize(old_size + (count > 0 ? static_cast<std::size_t>(count) : 0));
    if (count == 0) eof_ = true;
    if (count < 0 && error != EINTR) return {ReadStatus::error, {}, os_error_text(error)};
  }
}

}  // namespace vorin::platform
