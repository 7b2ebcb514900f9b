/*
 * Holds the locking behind AppState. QueueWorkers keeps "a worker runs" and "the application is
 * ending" under one mutex, and wakes waiters on each release. ToolsKnown holds work until the tool
 * bootstrap calls set_known, then runs it in arrival order. ready_tools_dir returns the tools
 * folder only while yt-dlp is marked ready, and the caller chooses the error texts.
 */
#include "model/app_state.hpp"

#include <fmt/format.h>

namespace vorin {

std::string lock_error(std::string_view poison) { return fmt::format("Lock error: {}", poison); }

std::string tool_status_lock_error(std::string_view poison) {
  return fmt::format("ToolStatus lock error: {}", poison);
}

bool QueueWorkers::claim() {
  std::lock_guard lock(mutex_);
  // While ending, running_ is left as it is, so a refused claim never makes wait_until_idle wait
  // for a worker that does not exist.
  const bool taken = running_ || ending_;
  if (!ending_) running_ = true;
  return taken;
}

void QueueWorkers::release() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  // The notify comes after the lock is dropped, so a woken waiter can take the mutex at once.
  changed_.notify_all();
}

void QueueWorkers::set_ending() {
  std::lock_guard lock(mutex_);
  ending_ = true;
}

bool QueueWorkers::ending() const {
  std::lock_guard lock(mutex_);
  return ending_;
}

bool QueueWorkers::wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; false means the limit passed with a worker
  // still running.
  return changed_.wait_for(lock, limit, [this] { return !running_; });
}

void ToolsKnown::when_known(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!known_) {
      waiting_.push_back(std::move(work));
      return;
    }
  }
  // The work runs outside the lock, so it may call when_known again without deadlocking on the
  // non-recursive mutex.
  work();
}

void ToolsKnown::set_known() {
  // Work handed over while the waiting work runs waits behind it, so the order stays.
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        known_ = true;
        return;
      }
      // known_ stays false until a pass finds nothing waiting, so work queued while this batch
      // runs goes into the next batch.
      batch.swap(waiting_);
    }
    for (auto& work : batch) work();
  }
}

std::expected<std::filesystem::path, std::string> ready_tools_dir(AppState& state,
                                                                  const ToolStatusTexts& texts) {
  auto status = state.tool_status.lock();
  // The Lock inside status is held until return, so tools_dir is copied under it.
  if (!status) return std::unexpected(texts.lock_error(status.error()));
  if (!(*status)->yt_dlp_ready) return std::unexpected(std::string(texts.not_ready));
  return (*status)->tools_dir;
}

}  // namespace vorin
