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

// The threads of the shell's tasks (asynchronous commands, queue workers, readers of the streams
// a download left open). A finished one is joined when the next one starts. The others are never
// joined, on purpose: the shell ends the process with _exit and is never destroyed, so that a
// window the user closes goes as soon as the running download has been stopped, even while an
// update or an analysis still runs, and the threads end with the process. The shell, the
// application handle, thus outlives every task it runs. The destructor joins them for an owner that
// does go.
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
