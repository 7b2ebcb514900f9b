#include "services/settings_store.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "services/data_folders.hpp"

namespace vorin {

namespace {

namespace fs = std::filesystem;

// Far above any real settings file, so that a huge one never holds the window's thread or its
// memory: it is as unreadable as a damaged one.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// The name of the first copy kept of a config.json that could not be read; later ones take the
// first free "config.json.bad.N".
fs::path kept_name(const fs::path& path) { return fs::path(path).concat(".bad"); }

// Keeps what stands at config.json before a save replaces it, when it is no settings file that
// can be read, so that the user's settings are never lost without a trace. The copy is kept
// under a name of its own, never over anything, and never through a link. Its bytes are copied
// where they can be read; a file too large or not this user's to read is moved aside whole,
// and one that cannot be had at all (a link that leads nowhere, a pipe) leaves nothing to keep.
[[nodiscard]] std::expected<void, std::string> keep_unreadable(const fs::path& path) {
  auto entry = platform::file_entry_metadata(path);
  if (!entry) return {};
  auto bytes = platform::file_read_bytes_or_fault(path, kMaxConfigBytes);
  if (bytes && platform::is_valid_utf8(*bytes) && settings_from_json(*bytes)) return {};
  // A read that failed for want of resources tells nothing of the file; it is not replaced.
  if (!bytes && bytes.error().fault == platform::ReadFault::shortage)
    return std::unexpected(bytes.error().text);

  // A folder is not replaced at all; the save says so.
  if (entry->is_directory) return {};
  const bool copy =
      bytes || (bytes.error().fault == platform::ReadFault::too_large && entry->is_symlink);
  if (!copy && !entry->is_regular) {
    spdlog::warn("config.json cannot be read and nothing of it is kept: {}", bytes.error().text);
    return {};
  }
  auto kept = copy ? platform::file_copy_to_free_name(path, kept_name(path))
                   : platform::file_move_to_free_name(path, kept_name(path));
  if (!kept) return std::unexpected(kept.error());
  spdlog::warn("The unreadable config.json is kept as {}", platform::path_text(*kept));
  return {};
}

}  // namespace

std::expected<AppSettings, std::string> read_settings(AppHandle& app) {
  auto path = config_file_path(app);
  if (!path) return std::unexpected(path.error());

  // Only where nothing stands, not even a link that leads nowhere, is config.json missing.
  if (!platform::file_entry_metadata(*path)) {
    AppSettings defaults = default_settings();
    if (auto created = platform::dir_create_all(path->parent_path()); !created)
      return std::unexpected(fmt::format("Cannot create config dir: {}", created.error()));
    if (auto written = platform::file_replace_atomic(*path, write_settings_pretty(defaults));
        !written)
      return std::unexpected(fmt::format("Cannot write default config: {}", written.error()));
    return defaults;
  }

  // Whatever makes the file unreadable, it yields the defaults as a damaged one does, and is
  // left for the next save to keep and replace; only a shortage of the system's is an error.
  auto bytes = platform::file_read_bytes_or_fault(*path, kMaxConfigBytes);
  if (!bytes) {
    switch (bytes.error().fault) {
      case platform::ReadFault::shortage:
        spdlog::warn("config.json cannot be read: {}", bytes.error().text);
        return std::unexpected(fmt::format("Cannot read config file: {}", bytes.error().text));
      case platform::ReadFault::too_large:
        spdlog::warn("config.json is larger than {} bytes, the defaults are used", kMaxConfigBytes);
        return default_settings();
      case platform::ReadFault::other:
        break;
    }
    spdlog::warn("config.json cannot be read, the defaults are used: {}", bytes.error().text);
    return default_settings();
  }
  if (!platform::is_valid_utf8(*bytes)) {
    spdlog::warn("config.json cannot be read, the defaults are used: {}", platform::kNotUtf8);
    return default_settings();
  }
  auto settings = settings_from_json(*bytes);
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
