#include "commands/queue_worker.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>

#include "model/events.hpp"
#include "model/user_texts.hpp"
#include "platform/files.hpp"
#include "services/download/download_manager.hpp"

namespace vorin {

namespace {

QueueItem* find_item(std::vector<QueueItem>& items, const std::string& id) {
  auto found = std::find_if(items.begin(), items.end(),
                            [&](const QueueItem& item) { return item.id == id; });
  return found == items.end() ? nullptr : &*found;
}

// A worker cannot go on with a queue that another thread left half-updated.
void log_poisoned_queue(const std::string& poison) {
  spdlog::error("Queue worker stopped: the queue is unusable: {}", poison);
}

// Marks the first waiting item as downloading and answers its id; nothing when none waits, when
// the queue can no longer be used or when the application is ending. With nothing to take the
// worker ends, and says so under the same lock, so an item that start_queue finds waiting is
// never left without one.
std::optional<std::string> take_next(Queue& queue, QueueWorkers& workers) {
  auto items = queue.lock();
  if (!items) {
    workers.release();
    log_poisoned_queue(items.error());
    return std::nullopt;
  }
  auto waiting = std::find_if((*items)->begin(), (*items)->end(), [](const QueueItem& item) {
    return item.status == QueueStatus::waiting;
  });
  if (waiting == (*items)->end() || workers.ending()) {
    workers.release();
    return std::nullopt;
  }
  waiting->status = QueueStatus::downloading;
  waiting->progress = 0.0;
  waiting->stage = "downloading";
  return waiting->id;
}

std::optional<QueueItem> copy_item(Queue& queue, const std::string& id) {
  auto items = queue.lock();
  if (!items) return std::nullopt;
  const QueueItem* item = find_item(**items, id);
  if (item == nullptr) return std::nullopt;
  return *item;
}

// The runner's own outcome tells a cancel from a failure: the flag itself may have been lowered
// again by a later start_queue.
void record_outcome(Queue& queue, const std::string& id, const DownloadOutcome& outcome) {
  auto items = queue.lock();
  if (!items) return;
  QueueItem* item = find_item(**items, id);
  if (item == nullptr) return;
  if (outcome) {
    item->status = QueueStatus::done;
    item->stage = "done";
    item->progress = 100.0;
    item->output_path = platform::path_text(*outcome);
  } else if (outcome.error().cancelled) {
    item->status = QueueStatus::canceled;
    item->error_message = kItemCanceled;
  } else {
    item->status = QueueStatus::error;
    item->error_message = outcome.error().message;
  }
}

void run_queue(AppHandle& app, const QueueWorkerJob& job) {
  while (auto id = take_next(*job.queue, *job.workers)) {
    // Told at once, with the lock released, so the view shows the item running.
    emit_queue_updated(app);
    if (auto item = copy_item(*job.queue, *id)) {
      DownloadRequest request{*id,
                              item->video.webpage_url,
                              item->format,
                              item->quality,
                              item->video.duration,
                              job.download_dir,
                              job.filename_template,
                              job.tools_dir,
                              job.cancel};
      record_outcome(*job.queue, *id, run_download(app, request));
    }
    emit_queue_updated(app);
  }
  emit_queue_updated(app);
}

}  // namespace

void queue_worker(AppHandle& app, QueueWorkerJob job) {
  try {
    run_queue(app, job);
  } catch (...) {
    // A worker that dies must not keep every later start from running one.
    job.workers->release();
    throw;
  }
}

}  // namespace vorin
