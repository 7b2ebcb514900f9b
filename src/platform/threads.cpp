/*
 * Holds each started task's thread in a list under one mutex, paired with a shared flag the thread
 * sets once its task returns. start moves flagged entries out under the lock and joins them after
 * releasing it; join_all swaps the whole list out and joins it unlocked, repeating until nothing
 * remains.
 */
#include "platform/threads.hpp"

#include <iterator>
#include <system_error>
#include <utility>

namespace vorin::platform {

TaskThreads::~TaskThreads() { join_all(); }

void TaskThreads::join_all() {
  // A task may start another while the ones taken out are joined: those are taken next time.
  for (;;) {
    std::list<Running> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(running_);
    }
    if (taken.empty()) return;
    for (auto& running : taken) running.thread.join();
  }
}

std::size_t TaskThreads::held() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

std::expected<void, std::string> TaskThreads::start(std::function<void()> task) {
  std::list<Running> finished;
  std::expected<void, std::string> started;
  {
    std::lock_guard lock(mutex_);
    for (auto it = running_.begin(); it != running_.end();) {
      auto next = std::next(it);
      // splice relinks the node without invalidating next, so the sweep continues from it.
      if (it->done->load()) finished.splice(finished.end(), running_, it);
      it = next;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread thread([task = std::move(task), done] {
        task();
        done->store(true);
      });
      running_.push_back({std::move(thread), std::move(done)});
    } catch (const std::system_error& e) {
      started = std::unexpected(std::string(e.what()));
    }
  }
  // These threads have already stored done, so each join waits only for the thread to exit.
  for (auto& running : finished) running.thread.join();
  return started;
}

}  // namespace vorin::platform
