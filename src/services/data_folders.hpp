#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "model/app_handle.hpp"

namespace vorin {

// Places of the application's files; they only compute paths and never touch the disk.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_resource_dir(
    const AppHandle& app);
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_logs_dir(const AppHandle& app);
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_tools_dir(const AppHandle& app);
[[nodiscard]] std::expected<std::filesystem::path, std::string> config_file_path(
    const AppHandle& app);

}  // namespace vorin
