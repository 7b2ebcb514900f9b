#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vorin::platform {

inline constexpr const char* kUnknownPath = "unknown path";

// $XDG_DATA_HOME, else ~/.local/share, joined with `app_id`; "unknown path".
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir(
    const std::string& app_id);
// The folder of /proc/self/exe; "unknown path".
[[nodiscard]] std::expected<std::filesystem::path, std::string> program_dir();
// XDG_DOWNLOAD_DIR of user-dirs.dirs when set.
std::optional<std::filesystem::path> downloads_folder();
// $HOME.
std::optional<std::filesystem::path> profile_folder();

}  // namespace vorin::platform
