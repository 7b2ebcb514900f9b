/*
 * Plain records for the download queue and its progress reports, with defaulted equality so whole
 * records can be compared. The serialize functions turn them into the page's JSON.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/video_info.hpp"

namespace vorin {

// The JSON carries each status by name, so reordering these values does not change the output.
enum class QueueStatus { waiting, downloading, merging, converting, done, error, canceled };

struct QueueItem {
  std::string id;
  VideoInfo video;
  std::string format;
  std::string quality;
  // A fresh item starts waiting, with zero progress and no speed, eta, output path or error.
  QueueStatus status = QueueStatus::waiting;
  std::int64_t added_at = 0;
  double progress = 0.0;
  std::optional<std::string> speed;
  std::optional<std::string> eta;
  std::string stage;
  std::optional<std::string> output_path;
  std::optional<std::string> error_message;

  // Defaulted equality compares every member, including the nested VideoInfo, which therefore
  // needs its own operator==.
  bool operator==(const QueueItem&) const = default;
};

struct DownloadProgress {
  std::string task_id;
  std::string stage;
  std::optional<double> percent;
  std::optional<std::string> speed;
  std::optional<std::string> eta;
  std::optional<std::string> message;

  bool operator==(const DownloadProgress&) const = default;
};

std::string serialize_queue_status(QueueStatus status);
std::string serialize_queue_item(const QueueItem& item);
std::string serialize_queue(const std::vector<QueueItem>& queue);
std::string serialize_download_progress(const DownloadProgress& progress);

}  // namespace vorin
