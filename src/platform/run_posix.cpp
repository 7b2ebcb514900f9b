#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "platform/process.hpp"
#include "platform/spawn_posix.hpp"

namespace vorin::platform {

namespace {

// The exit code once `pid` has ended (reaping it), nothing while it runs. A failed wait sets
// `failure` and counts as ended, since the child is no longer ours to wait for or to kill.
std::optional<int> exit_code_if_ended(pid_t pid, int& failure) {
  siginfo_t info{};
  if (detail::retry_on_eintr(
          [&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG); }) != 0) {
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
  std::array<char, detail::kChunk> chunk;
  ssize_t count = detail::retry_on_eintr([&] { return ::read(fd, chunk.data(), chunk.size()); });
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
  // A group of its own, so that the limit, and the end of the application, also end whatever the
  // program started.
  auto started = detail::start_child(program, args, detail::ChildOutput::pipe,
                                     detail::ChildGroup::own_guarded);
  if (!started) return detail::os_failure(started.error());
  const pid_t pid = started->pid;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (time_limit) deadline = std::chrono::steady_clock::now() + *time_limit;
  // Readable once the program has ended. Without it (an older kernel) the loop looks every
  // 50 ms instead.
  std::array<detail::UniqueFd, 3> owned{
      std::move(started->stdout_fd), std::move(started->stderr_fd), detail::open_exit_watch(pid)};
  const int ended_fd = owned[2].get();

  ProcessOutput output;
  std::array<pollfd, 3> fds{pollfd{owned[0].get(), POLLIN, 0}, pollfd{owned[1].get(), POLLIN, 0},
                            pollfd{ended_fd, POLLIN, 0}};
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
      if (read_chunk(fds[i].fd, sinks[i], failure) > 0) continue;
      owned[i].reset();
      fds[i].fd = -1;
    }
    if (ended_fd < 0 || fds[2].revents != 0) exit_code = exit_code_if_ended(pid, failure);
  }
  if (exit_code) {
    for (std::size_t i = 0; i < sinks.size(); ++i)
      if (fds[i].fd >= 0) read_buffered(fds[i].fd, sinks[i]);
  }
  for (auto& fd : owned) fd.reset();
  if (!exit_code) {
    ::kill(-pid, SIGKILL);
    auto code = detail::wait_exit_code(pid);
    if (failure == 0 && !code) failure = code.error();
    if (failure == 0) exit_code = *code;
  }
  detail::forget_ended_groups();
  if (failure != 0) return detail::os_failure(failure);
  output.exit_code = *exit_code;
  return output;
}

}  // namespace vorin::platform
