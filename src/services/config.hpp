#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "lib/app_handle.hpp"
#include "lib/settings.hpp"

namespace vorin {

// Places of the application's files; they only compute paths.
std::expected<std::filesystem::path, std::string> app_resource_dir(const AppHandle& app);
std::expected<std::filesystem::path, std::string> app_logs_dir(const AppHandle& app);
std::expected<std::filesystem::path, std::string> app_tools_dir(const AppHandle& app);
std::expected<std::filesystem::path, std::string> config_file_path(const AppHandle& app);

// config.json: a missing file is created with the defaults; an unreadable text gives them.
std::expected<AppSettings, std::string> read_settings(AppHandle& app);
std::expected<void, std::string> write_settings(AppHandle& app, const AppSettings& settings);

}  // namespace vorin
