#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <system_error>
#include <thread>

#include "platform/end_request.hpp"
#include "platform/fd_posix.hpp"
#include "platform/files.hpp"

namespace vorin::platform {

namespace {

constexpr std::array<int, 3> kEndSignals = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe that carries each signal's number from the handler to the thread.
std::atomic<int> g_signal_pipe{-1};

void on_signal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds requests enough.
  (void)!::write(g_signal_pipe.load(), &number, 1);
  errno = saved;
}

}  // namespace

std::expected<void, std::string> on_end_request(std::function<void(int exit_code)> handler) {
  auto ends = detail::open_pipe();
  if (!ends) return std::unexpected(os_error_text(ends.error()));
  (void)::fcntl(ends->write.get(), F_SETFL, O_NONBLOCK);
  int unset = -1;
  if (!g_signal_pipe.compare_exchange_strong(unset, ends->write.get()))
    return std::unexpected(os_error_text(EBUSY));
  try {
    std::thread([read_end = ends->read.get(), handler = std::move(handler)] {
      while (true) {
        unsigned char number = 0;
        ssize_t got = detail::retry_on_eintr([&] { return ::read(read_end, &number, 1); });
        if (got != 1) return;
        handler(128 + number);
      }
    }).detach();
  } catch (const std::system_error& error) {
    g_signal_pipe = -1;
    return std::unexpected(os_error_text(error.code().value()));
  }
  // Both ends stay open for the rest of the program: the write end for the handler, the read
  // end for the thread.
  (void)ends->read.release();
  (void)ends->write.release();
  struct sigaction action {};
  action.sa_handler = &on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndSignals) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) != 0) return std::unexpected(os_error_text(errno));
    // One the application was started with ignored (nohup) stays ignored.
    if (before.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &action, nullptr) != 0) return std::unexpected(os_error_text(errno));
  }
  return {};
}

}  // namespace vorin::platform
