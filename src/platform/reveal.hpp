#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vorin::platform {

// Shows a folder, or a file selected in its folder, in the desktop file manager: over D-Bus
// (org.freedesktop.FileManager1), else xdg-open on the folder. Starts and never waits; fails
// with the os-error text only when nothing could be started.
[[nodiscard]] std::expected<void, std::string> reveal_folder(const std::filesystem::path& folder);
[[nodiscard]] std::expected<void, std::string> reveal_file(const std::filesystem::path& file);

}  // namespace vorin::platform
