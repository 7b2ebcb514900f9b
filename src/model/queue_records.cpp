/*
 * Turns queue records into the compact JSON the page reads. Each QueueItem becomes an ordered
 * object whose keys keep the listed order. Statuses become lowercase names, and absent optionals
 * become null. Progress lines take a separate path through json::CompactObject, which builds the
 * text without a value tree.
 */
#include "model/queue_records.hpp"

#include <nlohmann/json.hpp>

#include "json/write.hpp"

namespace vorin {

namespace {

std::string_view status_name(QueueStatus status) {
  switch (status) {
    case QueueStatus::waiting:
      return "waiting";
    case QueueStatus::downloading:
      return "downloading";
    case QueueStatus::merging:
      return "merging";
    case QueueStatus::converting:
      return "converting";
    case QueueStatus::done:
      return "done";
    case QueueStatus::error:
      return "error";
    case QueueStatus::canceled:
      return "canceled";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it falls
  // back to "waiting".
  return "waiting";
}

// These wrappers keep each field's JSON form in one place; serialize_queue_status reuses the
// status one.
nlohmann::ordered_json serialize_status(QueueStatus status) { return status_name(status); }
nlohmann::ordered_json serialize_added_at(std::int64_t added_at) { return added_at; }
nlohmann::ordered_json serialize_progress(double progress) { return progress; }

// ordered_json keeps the keys in this order in the output, so every item has the same fixed
// layout.
nlohmann::ordered_json queue_item_json(const QueueItem& item) {
  return {
      {"id", item.id},
      {"video", video_info_json(item.video)},
      {"format", item.format},
      {"quality", item.quality},
      {"status", serialize_status(item.status)},
      {"added_at", serialize_added_at(item.added_at)},
      {"progress", serialize_progress(item.progress)},
      {"speed", json::or_null(item.speed)},
      {"eta", json::or_null(item.eta)},
      {"stage", item.stage},
      {"output_path", json::or_null(item.output_path)},
      {"error_message", json::or_null(item.error_message)},
  };
}

}  // namespace

// Example: QueueStatus::done yields "done" with its JSON quotes, not the bare word.
std::string serialize_queue_status(QueueStatus status) {
  return json::write_compact(serialize_status(status));
}

std::string serialize_queue_item(const QueueItem& item) {
  return json::write_compact(queue_item_json(item));
}

std::string serialize_queue(const std::vector<QueueItem>& queue) {
  auto list = nlohmann::ordered_json::array();
  // An empty queue gives "[]".
  for (const auto& item : queue) list.push_back(queue_item_json(item));
  return json::write_compact(list);
}

// Sent for every progress line, so written without a value tree.
std::string serialize_download_progress(const DownloadProgress& progress) {
  // Members appear in this order; the _or_null calls take the optional fields.
  return json::CompactObject()
      .text("task_id", progress.task_id)
      .text("stage", progress.stage)
      .number_or_null("percent", progress.percent)
      .text_or_null("speed", progress.speed)
      .text_or_null("eta", progress.eta)
      .text_or_null("message", progress.message)
      .finish();
}

}  // namespace vorin
