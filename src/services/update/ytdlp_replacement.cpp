/*
 * Swaps a downloaded yt-dlp into the tools folder and records its version. ytdlp_version runs a
 * program with --version under a time limit and turns each failure into readable text.
 * install_new_ytdlp moves the current program to the .bak name, the .tmp download to the program
 * name, then deletes the backup. When that fails, restore_ytdlp_backup undoes it, guided by the
 * backup_made flag carried in InstallFailure. write_tools_json rewrites tools.json in one replace.
 * Every file name comes from the three path helpers at the end.
 */
#include "services/update/ytdlp_replacement.hpp"

#include <fmt/format.h>

#include "model/tool_status.hpp"
#include "model/user_texts.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/tool_bootstrap.hpp"

namespace vorin {

namespace {

// A file that cannot even be looked at is as good as absent here; a rename that then fails
// says why.
bool file_exists(const std::filesystem::path& path) {
  return platform::file_metadata(path).has_value();
}

}  // namespace

std::expected<std::string, std::string> ytdlp_version(const std::filesystem::path& program,
                                                      std::string_view launch_failure,
                                                      std::chrono::milliseconds limit) {
  auto output = platform::run_process_output(program, {"--version"}, limit, kMaxProbeOutput);
  // launch_failure is a runtime format string that receives the launch error in its "{}". For
  // example, "yt-dlp launch error: {}" is the one used for the installed program.
  if (!output) return std::unexpected(fmt::format(fmt::runtime(launch_failure), output.error()));
  // A failure always says something, even when the program itself said nothing.
  const std::string name = platform::path_text(program.filename());
  if (output->timed_out)
    return std::unexpected(fmt::format("{} --version did not end within {:g} s and was stopped",
                                       name, std::chrono::duration<double>(limit).count()));
  if (output->exit_code != 0) {
    std::string errors = platform::trim_text(platform::decode_lossy(output->stderr_bytes));
    if (errors.empty())
      errors = fmt::format("{} --version ended with exit code {} and no error output", name,
                           output->exit_code);
    return std::unexpected(std::move(errors));
  }
  // A zero exit returns stdout trimmed, with nothing checked about its content.
  return platform::trim_text(platform::decode_lossy(output->stdout_bytes));
}

std::expected<std::string, std::string> probe_new_ytdlp(const std::filesystem::path& program,
                                                        std::chrono::milliseconds limit) {
  // kCannotRunNewFile is the launch text, so a start failure is worded as a problem with the new
  // file.
  return ytdlp_version(program, kCannotRunNewFile, limit);
}

std::expected<void, InstallFailure> install_new_ytdlp(const std::filesystem::path& tools_dir) {
  auto current = ytdlp_path(tools_dir);
  auto fresh = ytdlp_temp_path(tools_dir);
  auto backup = ytdlp_backup_path(tools_dir);

  // Without a download in place, nothing is moved or deleted.
  if (!file_exists(fresh)) return std::unexpected(InstallFailure{std::string(kTempFileMissing)});
  // An earlier run's backup is never this run's.
  (void)platform::file_delete(backup);
  bool backup_made = false;
  // With no current yt-dlp, no backup is made, so backup_made stays false and a later restore
  // touches nothing.
  if (file_exists(current)) {
    // A folder is not replaced by a rename, and putting it back would turn yt-dlp into one.
    if (auto left = platform::file_metadata(backup); left && left->is_directory)
      return std::unexpected(
          InstallFailure{fmt::format(kBackupIsFolder, platform::path_text(backup))});
    // A failed rename here leaves yt-dlp where it was, and backup_made is still false.
    if (auto moved = platform::file_rename(current, backup); !moved)
      return std::unexpected(InstallFailure{fmt::format(kCannotBackUpOld, moved.error())});
    backup_made = true;
  }
  // The backup stays for restore_ytdlp_backup when this fails.
  if (auto moved = platform::file_rename(fresh, current); !moved)
    return std::unexpected(
        InstallFailure{fmt::format(kCannotInstallNew, moved.error()), backup_made});
  (void)platform::file_delete(backup);
  return {};
}

std::expected<void, std::string> restore_ytdlp_backup(const std::filesystem::path& tools_dir,
                                                      bool backup_made) {
  auto current = ytdlp_path(tools_dir);
  auto fresh = ytdlp_temp_path(tools_dir);
  auto backup = ytdlp_backup_path(tools_dir);

  (void)platform::file_delete(fresh);
  // A backup not made by this install is never restored over the program.
  if (!backup_made || !file_exists(backup)) return {};
  (void)platform::file_delete(current);
  if (auto moved = platform::file_rename(backup, current); !moved)
    return std::unexpected(fmt::format(kCannotRestoreOld, moved.error()));
  return {};
}

std::expected<void, std::string> write_tools_json(const std::filesystem::path& tools_dir,
                                                  std::string_view version) {
  auto path = tools_dir / "tools.json";
  // Only the folder and the version are known here, so FFmpeg is written as not ready.
  ToolStatus status{std::string(version), true, std::nullopt, false, tools_dir};
  // file_replace_atomic swaps the whole file, so readers see either the old record or the new one.
  if (auto written = platform::file_replace_atomic(path, write_tool_status_pretty(status));
      !written)
    return std::unexpected(fmt::format(kCannotWriteToolsJson, written.error()));
  return {};
}

std::filesystem::path ytdlp_path(const std::filesystem::path& tools_dir) {
  return tools_dir / kYtdlpFile;
}

std::filesystem::path ytdlp_temp_path(const std::filesystem::path& tools_dir) {
  return tools_dir / fmt::format("{}.tmp", kYtdlpFile);
}

std::filesystem::path ytdlp_backup_path(const std::filesystem::path& tools_dir) {
  return tools_dir / fmt::format("{}.bak", kYtdlpFile);
}

}  // namespace vorin
