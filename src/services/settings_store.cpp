#include "services/settings_store.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "services/data_folders.hpp"

namespace vorin {

namespace {

// Far above any real settings file, so that a huge one never holds the window's thread or its
// memory: it is as unreadable as a damaged one.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// Keeps a config.json that cannot be read as config.json.bad before a save replaces it, so the
// user's settings are never lost without a trace. One too large to read is moved there whole
// rather than copied.
[[nodiscard]] std::expected<void, std::string> keep_unreadable(const std::filesystem::path& path) {
  const auto kept = std::filesystem::path(path).concat(".bad");
  auto old = platform::file_read_bytes(path, kMaxConfigBytes);
  if (!old && old.error() == platform::kFileTooLarge) return platform::file_rename(path, kept);
  if (!old || (platform::is_valid_utf8(*old) && settings_from_json(*old))) return {};
  return platform::file_replace_atomic(kept, *old);
}

}  // namespace

std::expected<AppSettings, std::string> read_settings(AppHandle& app) {
  auto path = config_file_path(app);
  if (!path) return std::unexpected(path.error());

  if (!platform::file_metadata(*path)) {
    AppSettings defaults = default_settings();
    if (auto created = platform::dir_create_all(path->parent_path()); !created)
      return std::unexpected(fmt::format("Cannot create config dir: {}", created.error()));
    if (auto written = platform::file_replace_atomic(*path, write_settings_pretty(defaults));
        !written)
      return std::unexpected(fmt::format("Cannot write default config: {}", written.error()));
    return defaults;
  }

  auto text = platform::file_read_text(*path, kMaxConfigBytes);
  if (!text && text.error() == platform::kFileTooLarge) {
    spdlog::warn("config.json is larger than {} bytes, the defaults are used", kMaxConfigBytes);
    return default_settings();
  }
  if (!text) {
    spdlog::warn("config.json cannot be read: {}", text.error());
    return std::unexpected(fmt::format("Cannot read config file: {}", text.error()));
  }
  // A damaged file yields the defaults and is left for the next save to replace.
  auto settings = settings_from_json(*text);
  if (!settings) {
    spdlog::warn("config.json cannot be read, the defaults are used: {}", settings.error());
    return default_settings();
  }
  return *settings;
}

std::expected<void, std::string> write_settings(AppHandle& app, const AppSettings& settings) {
  auto path = config_file_path(app);
  if (!path) return std::unexpected(path.error());
  if (auto created = platform::dir_create_all(path->parent_path()); !created)
    return std::unexpected(fmt::format("Cannot create config dir: {}", created.error()));
  if (auto kept = keep_unreadable(*path); !kept)
    return std::unexpected(fmt::format("Cannot write config: {}", kept.error()));
  if (auto written = platform::file_replace_atomic(*path, write_settings_pretty(settings));
      !written)
    return std::unexpected(fmt::format("Cannot write config: {}", written.error()));
  return {};
}

}  // namespace vorin
