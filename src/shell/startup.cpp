/*
 * Runs a body on a dedicated pthread with a chosen stack size and name, and waits for it to
 * finish. A failure to spawn, or an exception in the body, becomes a StartupFailure.
 */
#include "shell/startup.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <exception>

#include "platform/files.hpp"

namespace vorin::shell {

namespace {

struct StartupJob {
  std::function<void()> body;
  std::string error;
  bool threw = false;
};

// Catches every exception so that none leaves the thread. The outcome is handed back through the
// job, which the caller reads only after pthread_join.
void* startup_entry(void* data) {
  auto* job = static_cast<StartupJob*>(data);
  pthread_setname_np(pthread_self(), kStartupThreadName);
  try {
    job->body();
  } catch (const std::exception& e) {
    job->threw = true;
    job->error = e.what();
  } catch (...) {
    job->threw = true;
    job->error = "unknown exception";
  }
  return nullptr;
}

}  // namespace

std::expected<void, StartupFailure> run_on_startup_thread(std::function<void()> body,
                                                          std::size_t stack_bytes) {
  StartupJob job;
  job.body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  // The thread is created only if the stack size was accepted; either error code ends up in `rc`.
  if (rc == 0) rc = pthread_create(&thread, &attr, &startup_entry, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return std::unexpected(StartupFailure{
        StartupFailure::Kind::spawn,
        fmt::format("unable to create thread with 8MiB stack: {}", platform::os_error_text(rc))});
  }
  pthread_join(thread, nullptr);
  if (job.threw) {
    return std::unexpected(StartupFailure{
        StartupFailure::Kind::threw,
        fmt::format("the generated application context panicked during creation: {}", job.error)});
  }
  return {};
}

}  // namespace vorin::shell
