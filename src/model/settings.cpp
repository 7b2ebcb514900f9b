/*
 * Reads, writes and defaults AppSettings. One static schema maps each JSON key to a member, for
 * strict reading from config text, from a value tree, and for field lookup. settings_json fixes
 * the key order for both the pretty stored form and the compact reply form. The default download
 * folder is looked up on each call: first the platform's Downloads folder, then the profile's
 * Downloads subfolder. download_folder_bytes maps the default folder's text back to its native
 * path.
 */
#include "model/settings.hpp"

#include <filesystem>
#include <optional>

#include "json/strict.hpp"
#include "json/write.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace vorin {

namespace {

const json::RecordSchema<AppSettings>& settings_schema() {
  // Built once, on first use, as a function-local static, whose initialisation the language makes
  // thread-safe; all three readers share it.
  static const auto schema =
      json::RecordSchema<AppSettings>(std::string(expecting_app_settings))
          .text("download_dir", &AppSettings::download_dir)
          .text("default_format", &AppSettings::default_format)
          .text("default_quality", &AppSettings::default_quality)
          .boolean("auto_update_ytdlp", &AppSettings::auto_update_ytdlp)
          .text("filename_template", &AppSettings::filename_template)
          .boolean("check_app_update_on_startup", &AppSettings::check_app_update_on_startup);
  return schema;
}

nlohmann::ordered_json settings_json(const AppSettings& settings) {
  // The keys match the schema's names, so the stored pretty form reads back through
  // settings_from_json.
  return {
      {"download_dir", settings.download_dir},
      {"default_format", settings.default_format},
      {"default_quality", settings.default_quality},
      {"auto_update_ytdlp", settings.auto_update_ytdlp},
      {"filename_template", settings.filename_template},
      {"check_app_update_on_startup", settings.check_app_update_on_startup},
  };
}

// Asked anew each time: the folders may change while the program runs.
std::optional<std::filesystem::path> default_download_folder() {
  if (auto downloads = platform::downloads_folder()) return *downloads;
  // Used only when the platform gives no Downloads folder; for example, a profile at /home/u gives
  // /home/u/Downloads.
  if (auto profile = platform::profile_folder()) return *profile / "Downloads";
  return std::nullopt;
}

std::string default_download_dir() {
  auto folder = default_download_folder();
  // With neither folder found, the default download_dir is the empty string.
  return folder ? platform::path_text(*folder) : std::string();
}

}  // namespace

std::string download_folder_bytes(std::string_view stored) {
  // The defaults store the default folder as text, which is lossy where its name is not UTF-8;
  // that text stands for the folder itself.
  auto folder = default_download_folder();
  // Example: when a stored path equals the default folder's display text, that folder's native
  // bytes come back in place of the lossy text. Any other text, including an edited path, is
  // returned unchanged.
  if (folder && stored == platform::path_text(*folder)) return folder->native();
  return std::string(stored);
}

AppSettings default_settings() {
  // Designated initializers must follow the member order of AppSettings, so a new field must be
  // placed here in the same order.
  return AppSettings{
      .download_dir = default_download_dir(),
      .default_format = "mp4",
      .default_quality = "best",
      .auto_update_ytdlp = true,
      .filename_template = "%(title)s.%(ext)s",
      .check_app_update_on_startup = false,
  };
}

std::string write_settings_pretty(const AppSettings& settings) {
  return json::write_pretty(settings_json(settings));
}

std::string serialize_settings(const AppSettings& settings) {
  return json::write_compact(settings_json(settings));
}

std::expected<AppSettings, std::string> settings_from_json(std::string_view text) {
  return settings_schema().read_text(text);
}

std::expected<AppSettings, std::string> settings_from_value(const nlohmann::json& value) {
  return settings_schema().read_value(value);
}

std::optional<std::size_t> settings_field_index(std::string_view key) {
  return settings_schema().field_index(key);
}

}  // namespace vorin
