/*
 * Tests run_on_startup_thread, which runs a body on its own named thread with a large stack and
 * reports a body's exception or a thread that cannot be made as a StartupFailure whose kind tells
 * the two apart.
 */
#include "shell/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace vorin::shell {
namespace {

// Reads the thread's name, stack size and id from inside the body. The name buffer has 16 bytes,
// the limit pthread names allow.
TEST(StartupThread, RunsOnANamedThreadWithAnEightMebibyteStack) {
  std::string name;
  std::size_t stack = 0;
  std::thread::id thread;
  auto done = run_on_startup_thread([&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    thread = std::this_thread::get_id();
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(name, "gen-app-context");
  EXPECT_GE(stack, std::size_t{8 * 1024 * 1024});
  EXPECT_NE(thread, std::this_thread::get_id());
}

// The exception's text is kept behind a fixed prefix, and kind marks that the body threw.
TEST(StartupThread, ReportsAnExceptionOfTheBody) {
  auto done = run_on_startup_thread([] { throw std::logic_error("bad version text"); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, StartupFailure::Kind::threw);
  EXPECT_EQ(done.error().message,
            "the generated application context panicked during creation: bad version text");
}

// A stack of 2^62 bytes cannot be allocated, so the thread is never made and the body never runs.
// The spawn failure message starts with the 8MiB text and ends with ")".
TEST(StartupThread, ReportsAThreadThatCannotBeCreated) {
  bool ran = false;
  auto done = run_on_startup_thread([&] { ran = true; }, std::size_t{1} << 62);
  ASSERT_FALSE(done);
  EXPECT_FALSE(ran);
  EXPECT_EQ(done.error().kind, StartupFailure::Kind::spawn);
  EXPECT_TRUE(done.error().message.starts_with("unable to create thread with 8MiB stack: "))
      << done.error().message;
  EXPECT_TRUE(done.error().message.ends_with(")")) << done.error().message;
}

}  // namespace
}  // namespace vorin::shell
