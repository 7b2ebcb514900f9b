#include "platform/end_request.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace vorin::platform {
namespace {

// Each case runs in a process of its own: the handler is set once for a whole program. There the
// handler ends the process with a code that tells what it saw, and an alarm ends one that hangs.

// The requests reach the handler in order, on its thread, each with its exit code.
[[noreturn]] void request_three_ends() {
  ::alarm(20);
  static std::atomic<int> seen{0};
  static constexpr std::array<int, 3> kExpected = {128 + SIGTERM, 128 + SIGINT, 128 + SIGHUP};
  auto handled = on_end_request([](int code) {
    const int index = seen++;
    if (code != kExpected[static_cast<std::size_t>(index)]) _exit(10 + index);
    if (index == 2) _exit(0);
  });
  if (!handled) _exit(2);
  // One handler for the whole program.
  if (on_end_request([](int) {})) _exit(3);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::raise(signal);
  for (;;) pause();
}

TEST(EndRequestDeathTest, EachRequestReachesTheHandlerWithItsExitCode) {
  EXPECT_EXIT(request_three_ends(), ::testing::ExitedWithCode(0), "");
}

// A hang-up that the program was started to ignore (nohup) stays ignored; the next request
// comes through.
[[noreturn]] void request_ignored_then_term() {
  ::alarm(20);
  ::signal(SIGHUP, SIG_IGN);
  if (!on_end_request([](int code) { _exit(code); })) _exit(2);
  ::raise(SIGHUP);
  ::raise(SIGTERM);
  for (;;) pause();
}

TEST(EndRequestDeathTest, ASignalStartedIgnoredStaysIgnored) {
  EXPECT_EXIT(request_ignored_then_term(), ::testing::ExitedWithCode(128 + SIGTERM), "");
}

}  // namespace
}  // namespace vorin::platform
