#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_handle.hpp"
#include "model/app_state.hpp"
#include "model/queue_records.hpp"
#include "model/video_info.hpp"

namespace vorin {

// The link analysis: checks that yt-dlp is ready, then runs it without holding any lock.
[[nodiscard]] std::expected<VideoInfo, std::string> analyze_video(AppState& state,
                                                                  std::string_view url);

// Duplicate keys of add_to_queue.
std::string identity_key(std::string_view id);
std::string address_key(std::string_view webpage_url);

[[nodiscard]] std::expected<QueueItem, std::string> add_to_queue(AppState& state, AppHandle& app,
                                                                 const VideoInfo& video,
                                                                 std::string format,
                                                                 std::string quality);
[[nodiscard]] std::expected<void, std::string> remove_from_queue(AppState& state, AppHandle& app,
                                                                 std::string_view id);
[[nodiscard]] std::expected<std::vector<QueueItem>, std::string> get_queue(AppState& state);
// Starts the queue worker; while one runs, the waiting items are left to it and no second
// worker starts, so downloads never run side by side.
[[nodiscard]] std::expected<void, std::string> start_queue(AppHandle& app, AppState& state);
// Raises the cancel flag, and nothing more: no lock, no event. The download runner and the
// queue worker act on it.
void cancel_download(AppState& state);
// For the application's end: stops the running download as a cancel does, with its clean-up, and
// lets no item start after it; waits until the queue worker has ended, at most `limit`. Whether
// it has.
bool end_downloads(AppState& state, std::chrono::milliseconds limit);
[[nodiscard]] std::expected<void, std::string> open_file_location(std::string_view path);

}  // namespace vorin
