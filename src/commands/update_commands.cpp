#include "commands/update_commands.hpp"

#include <fmt/format.h>

#include "model/user_texts.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "services/update/ytdlp_replacement.hpp"

namespace vorin {

namespace {

constexpr ToolStatusTexts kToolTexts{lock_error, kYtdlpNotReady};

}  // namespace

std::expected<YtdlpUpdateInfo, std::string> check_ytdlp_update(AppState& state,
                                                               const GitHubApi& api) {
  auto tools_dir = ready_tools_dir(state, kToolTexts);
  if (!tools_dir) return std::unexpected(tools_dir.error());
  auto current = current_ytdlp_version(*tools_dir);
  if (!current) return std::unexpected(current.error());
  auto release = fetch_latest_release(api);
  if (!release) return std::unexpected(release.error());

  YtdlpUpdateInfo info;
  info.latest = platform::trim_text(release->tag_name);
  info.current = std::move(*current);
  info.update_available = ytdlp_release_is_newer(info.latest, info.current).has_value();
  return info;
}

std::expected<std::string, std::string> update_ytdlp(AppState& state, const GitHubApi& api) {
  auto tools_dir = ready_tools_dir(state, kToolTexts);
  if (!tools_dir) return std::unexpected(tools_dir.error());
  // One update at a time, whichever process runs it: two would share yt-dlp.tmp. A folder that
  // cannot even be opened takes no file either, and the steps below say so in their own words.
  auto hold = platform::FolderLock::try_take(*tools_dir);
  if (hold && !*hold) return std::unexpected(std::string(kYtdlpUpdateRunning));

  // A yt-dlp that cannot tell its version is one to replace, so its failure is no refusal.
  auto installed_version = current_ytdlp_version(*tools_dir);
  auto download = find_ytdlp_download_url(api);
  if (!download) return std::unexpected(download.error());
  // Never a step back, nor sideways to the same version.
  if (auto forward = ytdlp_release_is_newer(download->tag, installed_version.value_or(""));
      !forward)
    return std::unexpected(forward.error());

  auto temp_path = ytdlp_temp_path(*tools_dir);
  if (auto saved = download_to_file(*download, temp_path, api); !saved)
    return std::unexpected(saved.error());

  auto version = probe_new_ytdlp(temp_path);
  if (!version) {
    (void)restore_ytdlp_backup(*tools_dir, false);
    return std::unexpected(fmt::format(kDownloadedFileInvalid, version.error()));
  }
  if (auto installed = install_new_ytdlp(*tools_dir); !installed) {
    (void)restore_ytdlp_backup(*tools_dir, installed.error().backup_made);
    return std::unexpected(fmt::format(kCannotInstall, installed.error().text));
  }
  // The new program stays in place even when its record cannot be written.
  if (auto recorded = write_tools_json(*tools_dir, *version); !recorded)
    return std::unexpected(recorded.error());

  auto status = state.tool_status.lock();
  if (!status) return std::unexpected(lock_error(status.error()));
  (*status)->yt_dlp_version = *version;
  return version;
}

std::expected<AppUpdateInfo, std::string> check_app_update(AppHandle& app,
                                                           const SelfUpdateOptions& options) {
  AppUpdateInfo info;
  info.current = app.package_version();
  if (!is_updater_configured(app.app_config_text())) {
    info.message = std::string(kAppUpdateNotConfigured);
    return info;
  }
  info.configured = true;

  auto updater = updater_handle(app, options);
  if (!updater) return std::unexpected(fmt::format(kCannotSetUpAppUpdate, updater.error()));
  auto update = updater_check(*updater);
  // The panel shows a failed check from this answer's message, so the command still succeeds.
  if (!update) {
    info.message = fmt::format(kCannotCheckAppUpdate, update.error());
  } else if (!*update) {
    info.message = std::string(kAppUpToDate);
  } else {
    info.update_available = true;
    info.latest = (*update)->version;
    info.notes = (*update)->notes;
  }
  return info;
}

std::expected<std::string, std::string> install_app_update(AppHandle& app,
                                                           const SelfUpdateOptions& options) {
  if (!is_updater_configured(app.app_config_text()))
    return std::unexpected(std::string(kAppUpdateNotConfigured));
  auto updater = updater_handle(app, options);
  if (!updater) return std::unexpected(fmt::format(kCannotSetUpAppUpdate, updater.error()));
  auto update = updater_check(*updater);
  if (!update) return std::unexpected(fmt::format(kCannotCheckAppUpdate, update.error()));
  if (!*update) return std::unexpected(std::string(kAppUpToDate));

  std::string version = (*update)->version;
  auto installed = updater_download_and_install(
      *updater, **update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!installed) return std::unexpected(fmt::format(kCannotInstallAppUpdate, installed.error()));
  return version;
}

}  // namespace vorin
