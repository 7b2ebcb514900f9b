/*
 * Result records for the yt-dlp and application update checks, each with defaulted equality and
 * its own compact serializer.
 */
#pragma once

#include <optional>
#include <string>

namespace vorin {

// The answers of check_ytdlp_update and check_app_update.
struct YtdlpUpdateInfo {
  std::string current;
  std::string latest;
  bool update_available = false;

  bool operator==(const YtdlpUpdateInfo&) const = default;
};

struct AppUpdateInfo {
  bool configured = false;
  std::string current;
  // Unlike YtdlpUpdateInfo, latest may be absent and is then written as null.
  std::optional<std::string> latest;
  bool update_available = false;
  std::optional<std::string> notes;
  std::optional<std::string> message;

  bool operator==(const AppUpdateInfo&) const = default;
};

std::string serialize_ytdlp_update_info(const YtdlpUpdateInfo& info);
std::string serialize_app_update_info(const AppUpdateInfo& info);

}  // namespace vorin
