#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vorin {

struct AppSettings {
  std::string download_dir;
  std::string default_format;
  std::string default_quality;
  bool auto_update_ytdlp = true;
  std::string filename_template;
  bool check_app_update_on_startup = false;

  bool operator==(const AppSettings&) const = default;
};

inline constexpr std::string_view expecting_app_settings = "struct AppSettings";

AppSettings default_settings();

// The download folder a stored `download_dir` names, as the bytes of its path: the text itself,
// or the default folder's own name where the text is the one the defaults show for it.
std::string download_folder_bytes(std::string_view stored);

// The pretty form stored in config.json.
std::string write_settings_pretty(const AppSettings& settings);
// The compact form of command replies.
std::string serialize_settings(const AppSettings& settings);

// config.json text: strict (duplicates, trailing bytes, byte-order mark, depth refused).
[[nodiscard]] std::expected<AppSettings, std::string> settings_from_json(std::string_view text);
// The `settings` command argument, from the dispatcher's value tree.
[[nodiscard]] std::expected<AppSettings, std::string> settings_from_value(
    const nlohmann::json& value);
// Which field a key fills (exact match); nullopt lets unknown members pass, so extra keys in a
// config.json never spoil it.
std::optional<std::size_t> settings_field_index(std::string_view key);

}  // namespace vorin
