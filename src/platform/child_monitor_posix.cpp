#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "platform/process.hpp"
#include "platform/spawn_posix.hpp"

namespace vorin::platform {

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
      auto count = reader->fill(std::min(static_cast<std::size_t>(available), detail::kChunk));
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
    const int flag_fd = flag_ != nullptr ? flag_->descriptor_.get() : -1;
    if (flag_fd >= 0) fds[count++] = {flag_fd, POLLIN, 0};
    if (process_descriptor_.valid()) fds[count++] = {process_descriptor_.get(), POLLIN, 0};
    const bool fallback = !process_descriptor_.valid() || (flag_ != nullptr && flag_fd < 0);
    if (gather_until_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*gather_until_ -
                                                               std::chrono::steady_clock::now());
      gather_until_.reset();
      // Only the flag and the end are waited for while the streams gather.
      if (left.count() > 0 && count > streams &&
          ::poll(fds.data() + streams, count - streams, static_cast<int>(left.count())) > 0) {
        if (process_descriptor_.valid() && fds[count - 1].revents != 0) notice_end();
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
      if (ready == 0 && !process_descriptor_.valid() && ended_on_its_own()) notice_end();
      continue;
    }
    if (process_descriptor_.valid() && fds[count - 1].revents != 0) {
      notice_end();
      continue;
    }
    bool more_waiting = false;
    for (std::size_t i = 0; i < streams; ++i) {
      if (fds[i].revents == 0) continue;
      auto got = polled[i]->fill(detail::kChunk);
      // A read failure counts as the end of that stream.
      if (got < 0) polled[i]->eof_ = true;
      if (got == static_cast<std::ptrdiff_t>(detail::kChunk)) more_waiting = true;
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
