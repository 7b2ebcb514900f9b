#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vorin::shell {

// Page messages wait for the setup step: its hook and the tasks that the hook starts, until one
// of them registers the managed state. The gate opens once: when the state is registered, or
// when every part of the setup has ended without it, so that no message waits for a state that
// is never coming. Opening calls `open`, on the thread that ended the wait.
class SetupGate {
 public:
  using Hook = std::function<std::expected<void, std::string>()>;

  explicit SetupGate(std::function<void()> open);
  SetupGate(const SetupGate&) = delete;
  SetupGate& operator=(const SetupGate&) = delete;

  // Runs the hook on this thread as the setup's first part; an exception becomes its error.
  [[nodiscard]] std::expected<void, std::string> run(const Hook& hook);
  // A task that the hook starts on its own thread while it runs counts as one more part, until
  // it has run or has been dropped unrun; any other task comes back as it is.
  std::function<void()> track(std::function<void()> task);
  void state_registered();
  // Why the setup ended without the state; empty while the state may still come, or once it came.
  std::string failure() const;

 private:
  struct Part;
  void part_ended(const std::string& failure);

  std::function<void()> open_;
  mutable std::mutex mutex_;
  std::thread::id hook_thread_;
  bool hook_running_ = false;
  int parts_ = 0;
  bool opened_ = false;
  bool state_registered_ = false;
  std::string failure_;
};

}  // namespace vorin::shell
