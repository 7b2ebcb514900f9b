/*
 * Starts each task on its own std::thread and keeps the handles in a list. Each start first joins
 * and removes the threads whose done flag is set, so finished threads are reaped only then. The
 * destructor joins whatever remains.
 */
#include "shell/tasks.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <system_error>

namespace vorin::shell {

TaskThreads::~TaskThreads() {
  std::lock_guard lock(mutex_);
  for (auto& task : running_) task.thread.join();
}

void TaskThreads::join_finished() {
  for (auto it = running_.begin(); it != running_.end();) {
    // The flag is set as the task's last step, so joining here returns promptly.
    if (it->done->load()) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

std::expected<void, std::string> TaskThreads::start(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  join_finished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([task = std::move(task), done] {
      // An exception must not end the program from a task; it is logged instead.
      try {
        task();
      } catch (const std::exception& e) {
        spdlog::error("Task failed: {}", e.what());
      }
      done->store(true);
    });
    running_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    spdlog::error("Cannot start a task: {}", e.what());
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace vorin::shell
