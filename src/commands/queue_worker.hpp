#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "model/app_handle.hpp"
#include "model/app_state.hpp"

namespace vorin {

// What a queue worker holds for its whole run.
struct QueueWorkerJob {
  std::filesystem::path tools_dir;
  std::string download_dir;
  std::string filename_template;
  std::shared_ptr<Queue> queue;
  std::shared_ptr<platform::WakeFlag> cancel;
  // The state's worker record, claimed for this worker; it releases it as it decides to end.
  std::shared_ptr<QueueWorkers> workers = std::make_shared<QueueWorkers>();
};

// Downloads the waiting items one after another until none is waiting. It runs as one of the
// handle's tasks, so the handle outlives it.
void queue_worker(AppHandle& app, QueueWorkerJob job);

}  // namespace vorin
