/*
 * Counts the live parts of the setup step, which are the hook and each task it starts on its own
 * thread, and opens the gate exactly once: when the state is registered, or when the count falls
 * to zero. `run` adds the hook's part. `track` wraps a task in a shared Part whose destructor ends
 * that part and carries the first error into the failure text.
 */
#include "shell/setup_gate.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace vorin::shell {

// One task's share of the setup. It ends when the last copy of the task goes, so a task that
// is dropped without running (no thread for it) ends its part as well.
struct SetupGate::Part {
  explicit Part(SetupGate& owner) : gate(owner) {}
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
  ~Part() { gate.part_ended(failure); }

  SetupGate& gate;
  std::string failure;
};

SetupGate::SetupGate(std::function<void()> open) : open_(std::move(open)) {}

std::expected<void, std::string> SetupGate::run(const Hook& hook) {
  {
    std::lock_guard lock(mutex_);
    hook_thread_ = std::this_thread::get_id();
    hook_running_ = true;
    // This is the hook's own part. It ends after `hook_running_` is cleared, so tasks started
    // later from this thread no longer count.
    ++parts_;
  }
  std::expected<void, std::string> done;
  try {
    done = hook();
  } catch (const std::exception& e) {
    done = std::unexpected(std::string(e.what()));
  }
  {
    std::lock_guard lock(mutex_);
    hook_running_ = false;
  }
  part_ended(done ? std::string() : done.error());
  return done;
}

std::function<void()> SetupGate::track(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (!hook_running_ || std::this_thread::get_id() != hook_thread_) return task;
    ++parts_;
  }
  auto part = std::make_shared<Part>(*this);
  return [part, task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      part->failure = e.what();
      // The message is kept for the Part's destructor, and the exception still reaches whoever
      // runs the task.
      throw;
    }
  };
}

void SetupGate::state_registered() {
  {
    std::lock_guard lock(mutex_);
    state_registered_ = true;
    if (opened_) return;
    opened_ = true;
  }
  open_();
}

std::string SetupGate::failure() const {
  std::lock_guard lock(mutex_);
  // Before the gate opens the state may still come, so no failure is reported yet.
  return opened_ && !state_registered_ ? failure_ : std::string();
}

void SetupGate::part_ended(const std::string& failure) {
  {
    std::lock_guard lock(mutex_);
    if (!failure.empty() && failure_.empty())
      failure_ = fmt::format("the setup step failed: {}", failure);
    // Example: the hook and two tracked tasks give `parts_` 3. Only the third ending opens the
    // gate, and only if the state was not registered first.
    if (--parts_ > 0 || opened_) return;
    opened_ = true;
    if (failure_.empty()) failure_ = "the setup step ended without registering it";
    spdlog::error("Commands go on without the managed state: {}", failure_);
  }
  open_();
}

}  // namespace vorin::shell
