#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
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
#include <cstring>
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

constexpr std::size_t kReadChunk = 65536;  // the most bytes one read takes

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

namespace {

// A descriptor that turns readable once `pid` has ended (a pidfd); -1 where the kernel has none.
int open_exit_watch(pid_t pid) {
  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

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

// The exit code once `pid` has ended (reaping it), nothing while it runs. A failed wait sets
// `failure` and counts as ended, since the child is no longer ours to wait for or to kill.
std::optional<int> exit_code_if_ended(pid_t pid, int& failure) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0) {
    if (errno == EINTR) continue;
    failure = errno;
    return -1;
  }
  if (info.si_pid == 0) return std::nullopt;
  return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

// What a stream has kept so far, and how much more it may keep.
struct Sink {
  std::string* bytes;
  std::size_t bound;

  void keep(const char* data, std::size_t count) const {
    bytes->append(data, std::min(count, bound - bytes->size()));
  }
};

// Reads up to one chunk into `sink`: the count read, 0 at the end of the stream, less than 0
// on a read error, which `failure` then holds.
ssize_t read_chunk(int fd, const Sink& sink, int& failure) {
  std::array<char, detail::kReadChunk> chunk;
  ssize_t count = 0;
  do {
    count = ::read(fd, chunk.data(), chunk.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) failure = errno;
  if (count > 0) sink.keep(chunk.data(), static_cast<std::size_t>(count));
  return count;
}

// What lies in the pipe when the program has ended; a child it left may write on, unread.
void read_buffered(int fd, const Sink& sink) {
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0 || available <= 0) return;
  ssize_t left = available;
  int ignored = 0;
  // Never past what was there: one more read could wait on that child.
  while (left > 0) {
    ssize_t count = read_chunk(fd, sink, ignored);
    if (count <= 0) break;
    left -= count;
  }
}

}  // namespace

std::expected<ProcessOutput, std::string> run_process_output(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::optional<std::chrono::milliseconds> time_limit,
    std::optional<std::size_t> max_stream_bytes) {
  // A group of its own, so that the limit also ends whatever the program started.
  auto started = detail::start_child(program, args, detail::ChildOutput::pipe, true);
  if (!started) return os_failure(started.error());
  const pid_t pid = started->pid;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (time_limit) deadline = std::chrono::steady_clock::now() + *time_limit;
  // Readable once the program has ended. Without it (an older kernel) the loop looks every
  // 50 ms instead.
  int ended_fd = detail::open_exit_watch(pid);

  ProcessOutput output;
  std::array<pollfd, 3> fds{pollfd{started->stdout_fd, POLLIN, 0},
                            pollfd{started->stderr_fd, POLLIN, 0}, pollfd{ended_fd, POLLIN, 0}};
  const std::size_t bound = max_stream_bytes.value_or(std::string().max_size());
  const std::array<Sink, 2> sinks{Sink{&output.stdout_bytes, bound},
                                  Sink{&output.stderr_bytes, bound}};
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
        exit_code = exit_code_if_ended(pid, failure);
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
      if (read_chunk(fds[i].fd, sinks[i], failure) <= 0) detail::close_fd(fds[i].fd);
    }
    if (ended_fd < 0 || fds[2].revents != 0) exit_code = exit_code_if_ended(pid, failure);
  }
  if (exit_code) {
    for (std::size_t i = 0; i < sinks.size(); ++i)
      if (fds[i].fd >= 0) read_buffered(fds[i].fd, sinks[i]);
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

std::string own_stdout_path() { return "/dev/stdout"; }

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

std::optional<std::string_view> LineReader::buffered_line() {
  if (dropping_) {
    auto newline = pending_.find('\n', start_);
    if (newline == std::string::npos) {
      start_ = scanned_ = pending_.size();
      return std::nullopt;
    }
    start_ = scanned_ = newline + 1;
    dropping_ = false;
  }
  const std::string_view held(pending_);
  // A '\n' at most kMaxLineBytes after the start ends a line that may be handed out whole.
  const std::size_t limit = std::min(held.size(), start_ + kMaxLineBytes + 1);
  const std::size_t from = std::max(start_, scanned_);
  const void* found = from < limit ? std::memchr(held.data() + from, '\n', limit - from) : nullptr;
  const std::size_t begin = start_;
  if (found != nullptr) {
    auto newline = static_cast<std::size_t>(static_cast<const char*>(found) - held.data());
    start_ = scanned_ = newline + 1;
    return held.substr(begin, newline - begin);
  }
  scanned_ = limit;
  if (held.size() - begin > kMaxLineBytes) {
    start_ = scanned_ = begin + kMaxLineBytes;
    dropping_ = true;
    return held.substr(begin, kMaxLineBytes);
  }
  if (eof_ && begin < held.size()) {
    start_ = scanned_ = held.size();
    return held.substr(begin);
  }
  return std::nullopt;
}

std::ptrdiff_t LineReader::fill(std::size_t limit) {
  // Consumed lines leave the buffer once per read, not once per line.
  pending_.erase(0, start_);
  scanned_ -= start_;
  start_ = 0;
  const std::size_t old_size = pending_.size();
  pending_.resize(old_size + limit);
  ssize_t count = 0;
  do {
    count = ::read(descriptor(), pending_.data() + old_size, limit);
  } while (count < 0 && errno == EINTR);
  const int error = errno;
  pending_.resize(old_size + (count > 0 ? static_cast<std::size_t>(count) : 0));
  if (count == 0) eof_ = true;
  if (count < 0) error_ = os_error_text(error);
  return count;
}

ReadResult LineReader::read_line_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  bool read_some = false;
  while (true) {
    if (auto line = buffered_line()) return {ReadStatus::line, std::string(*line), {}};
    if (eof_) return {ReadStatus::end, {}, {}};
    // poll() skips a negative descriptor; the read below reports it instead.
    const int fd = descriptor();
    if (deadline && fd >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               std::chrono::steady_clock::now());
      // A stream that keeps pouring bytes without a line end must not hold the caller past
      // its deadline.
      if (left.count() <= 0 && read_some) return {ReadStatus::timeout, {}, {}};
      pollfd watch{fd, POLLIN, 0};
      int ready =
          ::poll(&watch, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return {ReadStatus::error, {}, os_error_text(errno)};
      if (ready == 0) return {ReadStatus::timeout, {}, {}};
    }
    if (fill(kLineBuffer) < 0) return {ReadStatus::error, {}, error_};
    read_some = true;
  }
}

// ---- WakeFlag ----

WakeFlag::WakeFlag() : descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFlag::~WakeFlag() { detail::close_fd(descriptor_); }

void WakeFlag::raise() {
  std::lock_guard lock(mutex_);
  if (raised_.exchange(true)) return;
  std::uint64_t one = 1;
  if (descriptor_ >= 0) (void)!::write(descriptor_, &one, sizeof one);
}

void WakeFlag::lower() {
  std::lock_guard lock(mutex_);
  if (!raised_.load()) return;
  // Quiet first: a monitor that wakes in between finds the flag still up, which it is.
  std::uint64_t count = 0;
  if (descriptor_ >= 0) (void)!::read(descriptor_, &count, sizeof count);
  raised_.store(false);
}

// ---- ChildMonitor ----

namespace {

// How often the end and the flag are looked at when either has no descriptor to wait on.
constexpr int kFallbackCheckMs = 50;
// After a read that brought bytes, the streams are left alone this long (the flag and the end
// still wake the monitor at once). A child that writes fast is then read in a few large reads;
// woken for each of its writes, the monitor would share the writer's processor with it.
constexpr std::chrono::microseconds kGatherTime{1000};
// What an output pipe may hold meanwhile, so that the child does not wait on a full one.
constexpr int kPipeBytes = 1 << 20;

}  // namespace

ChildMonitor::ChildMonitor(ChildProcess& child, const WakeFlag& flag)
    : child_(child),
      flag_(&flag),
      output_(std::make_unique<LineReader>(child.take_stdout())),
      errors_(std::make_unique<LineReader>(child.take_stderr())) {
  for (LineReader* reader : {output_.get(), errors_.get()}) {
    if (reader->descriptor() < 0)
      reader->eof_ = true;
    else
      (void)::fcntl(reader->descriptor(), F_SETPIPE_SZ, kPipeBytes);  // a smaller one still works
  }
  // Taken before anyone can reap the child, so the id still names it.
  const int pid = detail::process_id(child);
  if (pid > 0) process_descriptor_ = detail::open_exit_watch(pid);
}

ChildMonitor::~ChildMonitor() { detail::close_fd(process_descriptor_); }

bool ChildMonitor::ended_on_its_own() const {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by wait_process.
  if (::waitid(P_PID, static_cast<id_t>(detail::process_id(child_)), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0)
    return true;  // gone already, or not ours to wait for
  return info.si_pid != 0;
}

void ChildMonitor::notice_end() {
  ended_ = true;
  // All the child wrote is in the pipes now; what comes later belongs to whoever holds them.
  for (LineReader* reader : {output_.get(), errors_.get()}) {
    if (reader->eof_) continue;
    int available = 0;
    if (::ioctl(reader->descriptor(), FIONREAD, &available) != 0) available = 0;
    while (available > 0) {
      auto count = reader->fill(std::min(static_cast<std::size_t>(available), detail::kReadChunk));
      if (count < 0) reader->eof_ = true;  // a read failure ends the stream
      if (count <= 0) break;
      available -= static_cast<int>(count);
    }
    // Empty and no writer left: the stream has ended with the child.
    pollfd watch{reader->descriptor(), POLLIN, 0};
    if (!reader->eof_ && ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLHUP) != 0 &&
        (watch.revents & POLLIN) == 0)
      reader->eof_ = true;
  }
}

ChildMonitor::Event ChildMonitor::next() {
  const std::array<std::pair<LineReader*, ChildStream>, 2> readers{
      {{output_.get(), ChildStream::output}, {errors_.get(), ChildStream::errors}}};
  while (true) {
    if (!ended_ && flag_ != nullptr && flag_->is_raised())
      return {Event::Kind::raised, ChildStream::output, {}};
    for (auto [reader, stream] : readers) {
      if (reader == nullptr) continue;
      if (auto line = reader->buffered_line()) return {Event::Kind::line, stream, *line};
    }
    if (ended_) return {Event::Kind::ended, ChildStream::output, {}};

    std::array<pollfd, 4> fds{};
    std::size_t count = 0;
    std::array<LineReader*, 2> polled{};
    for (auto [reader, stream] : readers) {
      if (reader == nullptr || reader->eof_) continue;
      polled[count] = reader;
      fds[count++] = {reader->descriptor(), POLLIN, 0};
    }
    const std::size_t streams = count;
    const int flag_fd = flag_ != nullptr ? flag_->descriptor_ : -1;
    if (flag_fd >= 0) fds[count++] = {flag_fd, POLLIN, 0};
    if (process_descriptor_ >= 0) fds[count++] = {process_descriptor_, POLLIN, 0};
    const bool fallback = process_descriptor_ < 0 || (flag_ != nullptr && flag_fd < 0);
    if (gather_until_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*gather_until_ -
                                                               std::chrono::steady_clock::now());
      gather_until_.reset();
      // Only the flag and the end are waited for while the streams gather.
      if (left.count() > 0 && count > streams &&
          ::poll(fds.data() + streams, count - streams, static_cast<int>(left.count())) > 0) {
        if (process_descriptor_ >= 0 && fds[count - 1].revents != 0) notice_end();
        continue;
      }
    }
    int ready = ::poll(fds.data(), count, fallback ? kFallbackCheckMs : -1);
    if (ready < 0 && errno != EINTR) {
      // Nothing to wait on: look again after a pause rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(kFallbackCheckMs));
      if (ended_on_its_own()) notice_end();
      continue;
    }
    if (ready <= 0) {
      if (ready == 0 && process_descriptor_ < 0 && ended_on_its_own()) notice_end();
      continue;
    }
    if (process_descriptor_ >= 0 && fds[count - 1].revents != 0) {
      notice_end();
      continue;
    }
    bool more_waiting = false;
    for (std::size_t i = 0; i < streams; ++i) {
      if (fds[i].revents == 0) continue;
      auto got = polled[i]->fill(detail::kReadChunk);
      // A read failure counts as the end of that stream.
      if (got < 0) polled[i]->eof_ = true;
      if (got == static_cast<std::ptrdiff_t>(detail::kReadChunk)) more_waiting = true;
    }
    if (!more_waiting) gather_until_ = std::chrono::steady_clock::now() + kGatherTime;
  }
}

std::vector<ChildMonitor::OpenStream> ChildMonitor::take_open_streams() {
  std::vector<OpenStream> open;
  if (output_ && !output_->finished()) open.push_back({ChildStream::output, std::move(output_)});
  if (errors_ && !errors_->finished()) open.push_back({ChildStream::errors, std::move(errors_)});
  return open;
}

}  // namespace vorin::platform
