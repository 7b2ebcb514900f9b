/*
 * Command bodies for the download queue: analysing a link with yt-dlp, adding, removing and
 * listing queue items, starting the single queue worker and stopping it when the application ends.
 * The queue, the cancel flag and the worker record are shared with the queue worker. Every change
 * to the queue is made under the queue lock and announced with emit_queue_updated only after that
 * lock is released. start_queue and end_downloads both touch the cancel flag under that same lock,
 * which orders a start against the end.
 */
#include "commands/download_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "commands/queue_worker.hpp"
#include "model/events.hpp"
#include "model/user_texts.hpp"
#include "platform/clock.hpp"
#include "platform/reveal.hpp"
#include "platform/text.hpp"
#include "services/download/ytdlp_analysis.hpp"
#include "services/settings_store.hpp"
#include "services/tool_bootstrap.hpp"

namespace vorin {

namespace fs = std::filesystem;

namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// Times before the epoch clamp to 0; otherwise the count is truncated to whole milliseconds, e.g.
// 1'500'999'999 ns gives 1500.
std::int64_t milliseconds_since_epoch(std::chrono::system_clock::time_point now) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  if (since.count() < 0) return 0;
  return since.count() / 1'000'000;
}

// The statuses in which the worker owns an item; remove_from_queue refuses to take these away.
bool is_running(QueueStatus status) {
  return status == QueueStatus::downloading || status == QueueStatus::merging ||
         status == QueueStatus::converting;
}

}  // namespace

std::expected<VideoInfo, std::string> analyze_video(AppState& state, std::string_view url) {
  auto tools_dir = ready_tools_dir(state, {tool_status_lock_error, kYtdlpNotReadyCheckTools});
  if (!tools_dir) return std::unexpected(tools_dir.error());
  return analyze_with_ytdlp(url, *tools_dir / kYtdlpFile);
}

// Trimmed and lowercased, so " AbC " and "abc" count as the same video.
std::string identity_key(std::string_view id) {
  return platform::lowercase_text(platform::trim_text(id));
}

std::string address_key(std::string_view webpage_url) {
  std::string trimmed = platform::trim_text(webpage_url);
  return platform::lowercase_text(without_trailing_slashes(trimmed));
}

std::expected<QueueItem, std::string> add_to_queue(AppState& state, AppHandle& app,
                                                   const VideoInfo& video, std::string format,
                                                   std::string quality) {
  std::string identity = identity_key(video.id);
  std::string address = address_key(video.webpage_url);

  QueueItem item;
  item.id = platform::new_uuid_v4();
  item.video = video;
  item.format = std::move(format);
  item.quality = std::move(quality);
  item.added_at = milliseconds_since_epoch(platform::system_time_now());

  {
    auto queue = state.queue->lock();
    if (!queue) return std::unexpected(lock_error(queue.error()));
    for (const auto& queued : **queue) {
      // Failed and canceled entries never block the same link from being queued again.
      if (queued.status == QueueStatus::error || queued.status == QueueStatus::canceled) continue;
      // An empty id never matches, so a video without one is compared by address alone; the stored
      // id goes through the same trimming and lowercasing as the new one.
      bool same_id =
          !identity.empty() && platform::ascii_lowercase(platform::trim_text(queued.video.id)) ==
                                   platform::ascii_lowercase(identity);
      if (same_id || address_key(queued.video.webpage_url) == address)
        return std::unexpected(std::string(kLinkAlreadyQueued));
    }
    (*queue)->push_back(item);
  }
  // Sent only after the lock scope has closed, so the event goes out without the queue held.
  emit_queue_updated(app);
  return item;
}

std::expected<void, std::string> remove_from_queue(AppState& state, AppHandle& app,
                                                   std::string_view id) {
  {
    auto queue = state.queue->lock();
    if (!queue) return std::unexpected(lock_error(queue.error()));
    auto& items = **queue;
    // Only the first item with this id is checked for a running status, while erase_if removes
    // every item carrying it; an unknown id removes nothing and still succeeds with an update
    // event.
    auto first = std::find_if(items.begin(), items.end(),
                              [&](const QueueItem& item) { return item.id == id; });
    if (first != items.end() && is_running(first->status))
      return std::unexpected(std::string(kCanOnlyRemoveFinished));
    std::erase_if(items, [&](const QueueItem& item) { return item.id == id; });
  }
  emit_queue_updated(app);
  return {};
}

std::expected<std::vector<QueueItem>, std::string> get_queue(AppState& state) {
  auto queue = state.queue->lock();
  if (!queue) return std::unexpected(lock_error(queue.error()));
  return **queue;
}

std::expected<void, std::string> start_queue(AppHandle& app, AppState& state) {
  QueueWorkerJob job;
  // The tools folder and the settings are read before the queue lock, so a failure there leaves
  // the queue and the worker record untouched.
  auto tools_dir = ready_tools_dir(state, {lock_error, kYtdlpNotReady});
  if (!tools_dir) return std::unexpected(tools_dir.error());
  job.tools_dir = std::move(*tools_dir);

  auto settings = read_settings(app);
  if (!settings) return std::unexpected(settings.error());
  job.download_dir = std::move(settings->download_dir);
  job.filename_template = std::move(settings->filename_template);

  bool worker_runs = false;
  {
    auto queue = state.queue->lock();
    if (!queue) return std::unexpected(lock_error(queue.error()));
    bool waiting = std::any_of((*queue)->begin(), (*queue)->end(), [](const QueueItem& item) {
      return item.status == QueueStatus::waiting;
    });
    if (!waiting) return std::unexpected(std::string(kQueueEmpty));
    // A worker that runs takes the waiting items in its turn; a second one would download
    // beside it. Once the application is ending none starts, and the cancel that ends the
    // running download stays raised.
    worker_runs = state.workers->claim();
    if (!state.workers->ending()) state.cancel->lower();
  }

  // When claim reported no running worker, this call must start one; if the task cannot be spawned
  // the record is released again, or no later start_queue would ever start a worker.
  if (!worker_runs) {
    // The worker shares the state's queue, cancel flag and worker record through these pointers.
    job.queue = state.queue;
    job.cancel = state.cancel;
    job.workers = state.workers;
    auto started = app.spawn_async(
        [&app, job = std::move(job)]() mutable { queue_worker(app, std::move(job)); });
    if (!started) {
      state.workers->release();
      return std::unexpected(fmt::format("Cannot start queue worker: {}", started.error()));
    }
  }
  emit_queue_updated(app);
  return {};
}

void cancel_download(AppState& state) { state.cancel->raise(); }

bool end_downloads(AppState& state, std::chrono::milliseconds limit) {
  {
    // Under the queue lock, so that no start_queue lowers the flag again after this.
    auto queue = state.queue->lock();
    state.workers->set_ending();
    state.cancel->raise();
  }
  // The wait comes after the lock is released, because the worker's take_next must lock the queue
  // to see the ending and release its record.
  return state.workers->wait_until_idle(limit);
}

std::expected<void, std::string> open_file_location(std::string_view path) {
  auto shown = platform::reveal_file(fs::path(path));
  if (!shown) return std::unexpected(fmt::format(kCannotOpenFolder, shown.error()));
  return {};
}

}  // namespace vorin
