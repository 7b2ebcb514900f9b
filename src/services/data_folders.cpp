/*
 * Derives the application's folder and file paths from the directories the handle resolves; a
 * failed resolution becomes an error naming which directory failed.
 */
#include "services/data_folders.hpp"

#include <fmt/format.h>

namespace vorin {

namespace fs = std::filesystem;

namespace {

[[nodiscard]] std::expected<fs::path, std::string> in_data_dir(const AppHandle& app,
                                                               const char* name) {
  auto base = app.resolve_app_data_dir();
  if (!base)
    return std::unexpected(fmt::format("Failed to resolve app data dir: {}", base.error()));
  // Only joins the name onto the resolved data folder; nothing checks whether that path exists.
  return *base / name;
}

}  // namespace

std::expected<fs::path, std::string> app_resource_dir(const AppHandle& app) {
  auto base = app.resolve_resource_dir();
  if (!base)
    return std::unexpected(fmt::format("Failed to resolve resource dir: {}", base.error()));
  // The resource folder is returned as resolved, with no name added.
  return *base;
}

std::expected<fs::path, std::string> app_logs_dir(const AppHandle& app) {
  return in_data_dir(app, "logs");
}

std::expected<fs::path, std::string> app_tools_dir(const AppHandle& app) {
  return in_data_dir(app, "tools");
}

std::expected<fs::path, std::string> config_file_path(const AppHandle& app) {
  return in_data_dir(app, "config.json");
}

}  // namespace vorin
