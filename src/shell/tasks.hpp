#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vorin::shell {

// The threads of the shell's tasks (asynchronous commands, queue workers). They belong to the
// shell: a finished one is joined when the next one starts, the rest when the shell goes.
class TaskThreads {
 public:
  TaskThreads() = default;
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;
  ~TaskThreads();

  // Fails with the reason when the system refuses another thread; the task is then dropped.
  std::expected<void, std::string> start(std::function<void()> task);

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void join_finished();

  std::mutex mutex_;
  std::list<Running> running_;
};

}  // namespace vorin::shell
