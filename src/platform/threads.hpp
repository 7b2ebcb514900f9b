#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vorin::platform {

// Owns the threads of tasks started from any thread, a task among them. A finished one is
// joined when the next one starts; join_all and the destructor join every one, also those that
// a task starts meanwhile. No thread is joined while the lock is held, so a task may always
// start another.
class TaskThreads {
 public:
  TaskThreads() = default;
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;
  ~TaskThreads();

  // Fails with the reason when the system refuses another thread; the task is then dropped.
  [[nodiscard]] std::expected<void, std::string> start(std::function<void()> task);
  // Returns once every task started before it, and every task those started, has ended.
  // Never from one of the tasks: it would wait for itself.
  void join_all();
  // How many threads it holds now, ended ones not yet joined among them.
  std::size_t held() const;

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  mutable std::mutex mutex_;
  std::list<Running> running_;
};

}  // namespace vorin::platform
