#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "model/app_handle.hpp"
#include "platform/process.hpp"

namespace vorin {

// One download as the queue worker asks for it.
struct DownloadRequest {
  std::string task_id;  // the queue item's id
  std::string url;
  std::string format;
  std::string quality;
  std::optional<double>
      duration;              // seconds, as the analysis gave them; a whole file lasts that long
  std::string download_dir;  // as stored in the settings; blank means the default
  std::string filename_template;  // as stored in the settings; blank means the default
  std::filesystem::path tools_dir;
  std::shared_ptr<platform::WakeFlag> cancel;  // the queue's cancel flag; never null
};

// Why a download gave no file: the user's text, and whether a cancel stopped it.
struct DownloadFailure {
  std::string message;
  bool cancelled = false;
};

using DownloadOutcome = std::expected<std::filesystem::path, DownloadFailure>;

// Runs yt-dlp on one link to its end; the path of the file it wrote, or why there is none.
// Returns as soon as yt-dlp has ended and its file has been found whole, and stops it at once
// when the cancel flag goes up. A file the folder held before is never removed or changed.
[[nodiscard]] DownloadOutcome run_download(AppHandle& app, const DownloadRequest& request);

}  // namespace vorin
