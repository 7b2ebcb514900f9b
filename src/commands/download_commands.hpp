#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/queue_records.hpp"
#include "lib/video_info.hpp"

namespace vorin {

// The link analysis: checks that yt-dlp is ready, then runs it without holding any lock.
std::expected<VideoInfo, std::string> analyze_video(AppState& state, std::string_view url);

// Duplicate keys of add_to_queue.
std::string identity_key(std::string_view id);
std::string address_key(std::string_view webpage_url);

std::expected<QueueItem, std::string> add_to_queue(AppState& state, AppHandle& app,
                                                   const VideoInfo& video, std::string format,
                                                   std::string quality);
std::expected<void, std::string> remove_from_queue(AppState& state, AppHandle& app,
                                                   std::string_view id);
std::expected<std::vector<QueueItem>, std::string> get_queue(AppState& state);
std::expected<void, std::string> start_queue(AppHandle& app, AppState& state);
std::expected<void, std::string> open_file_location(std::string_view path);

// What a queue worker holds for its whole run.
struct QueueWorkerJob {
  AppHandle* app = nullptr;
  std::filesystem::path tools_dir;
  std::string download_dir;
  std::string filename_template;
  std::shared_ptr<Queue> queue;
  std::shared_ptr<std::atomic<bool>> cancel;
};

// Downloads the waiting items one after another until none is waiting.
void queue_worker(QueueWorkerJob job);

}  // namespace vorin
