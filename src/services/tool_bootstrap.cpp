#include "services/tool_bootstrap.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <future>
#include <optional>
#include <system_error>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/data_folders.hpp"

namespace vorin {

namespace fs = std::filesystem;

namespace {

// A path the way a debug listing quotes it: double quotes, backslashes and quotes escaped.
std::string quoted_path(const fs::path& path) {
  std::string out = "\"";
  for (char c : platform::path_text(path)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

struct Probe {
  bool ready = false;
  std::string stdout_text;
  std::string stderr_text;
};

Probe probe(const fs::path& program, const char* argument, std::chrono::milliseconds limit) {
  auto output = platform::run_process_output(program, {argument}, limit, kMaxProbeOutput);
  if (output && output->timed_out)
    spdlog::warn("{} did not answer its version probe within {:g} s and was stopped",
                 program.filename().native(), std::chrono::duration<double>(limit).count());
  if (!output || output->timed_out || output->exit_code != 0) return {};
  return {true, platform::decode_lossy(output->stdout_bytes),
          platform::decode_lossy(output->stderr_bytes)};
}

[[nodiscard]] std::expected<void, std::string> install_tool(AppHandle& app,
                                                            const fs::path& tools_dir,
                                                            std::string_view file_name) {
  fs::path target = tools_dir / file_name;
  // Anything at that path counts as installed: an updated yt-dlp is never replaced.
  if (platform::file_metadata(target)) return {};
  if (auto copied = copy_resource_tool(app, file_name, target); !copied)
    return std::unexpected(fmt::format("Failed to copy bundled {}: {}", file_name, copied.error()));
  return {};
}

}  // namespace

std::string first_line_or_unknown(std::string_view text) {
  if (text.empty()) return "unknown";
  return std::string(platform::split_lines(text).front());
}

std::string tools_json_write_error(std::string_view io_error) {
  return fmt::format("Cannot write tools.json: {}", io_error);
}

std::expected<void, std::string> copy_resource_tool(AppHandle& app, std::string_view file_name,
                                                    const fs::path& destination) {
  auto resource_dir = app_resource_dir(app);
  if (!resource_dir) return std::unexpected(resource_dir.error());

  const std::array<fs::path, 3> candidates = {*resource_dir / "resources" / "bin" / file_name,
                                              *resource_dir / "bin" / file_name,
                                              *resource_dir / file_name};
  for (const auto& candidate : candidates) {
    if (!platform::file_metadata(candidate)) continue;
    // The copy appears under its name only whole and executable, so a start that is stopped
    // halfway never leaves a tool that looks installed; and when another instance installed it
    // meanwhile, that copy stays, since it may be running already.
    if (auto copied = platform::file_copy(candidate, destination, platform::CopyMode::executable,
                                          platform::WhenPresent::keep);
        !copied)
      return std::unexpected(fmt::format("Cannot copy '{}' \u2192 '{}': {}",
                                         platform::path_text(candidate),
                                         platform::path_text(destination), copied.error()));
    return {};
  }
  return std::unexpected(fmt::format("Bundled '{}' not found. Tried: [{}, {}, {}]", file_name,
                                     quoted_path(candidates[0]), quoted_path(candidates[1]),
                                     quoted_path(candidates[2])));
}

std::expected<ToolStatus, std::string> bootstrap_tools(AppHandle& app,
                                                       std::chrono::milliseconds probe_limit) {
  auto tools_dir = app_tools_dir(app);
  if (!tools_dir) return std::unexpected(tools_dir.error());
  if (auto created = platform::dir_create_all(*tools_dir); !created)
    return std::unexpected(fmt::format("Cannot create tools dir '{}': {}",
                                       platform::path_text(*tools_dir), created.error()));

  if (auto installed = install_tool(app, *tools_dir, kYtdlpFile); !installed)
    return std::unexpected(installed.error());
  for (const auto& file : {kFfmpegFile, kFfprobeFile})
    if (auto installed = install_tool(app, *tools_dir, file); !installed)
      return std::unexpected(installed.error());

  // Both probes at once, since each mostly waits for its program; one after the other when
  // no thread can be had.
  const fs::path ffmpeg_path = *tools_dir / kFfmpegFile;
  std::future<Probe> ffmpeg_probe;
  try {
    ffmpeg_probe = std::async(std::launch::async, probe, ffmpeg_path, "-version", probe_limit);
  } catch (const std::system_error&) {
  }
  // The yt-dlp error stream is never looked at.
  ToolStatus status;
  Probe ytdlp = probe(*tools_dir / kYtdlpFile, "--version", probe_limit);
  status.yt_dlp_ready = ytdlp.ready;
  if (ytdlp.ready) status.yt_dlp_version = platform::trim_text(ytdlp.stdout_text);

  Probe ffmpeg =
      ffmpeg_probe.valid() ? ffmpeg_probe.get() : probe(ffmpeg_path, "-version", probe_limit);
  status.ffmpeg_ready = ffmpeg.ready;
  if (ffmpeg.ready)
    status.ffmpeg_version = first_line_or_unknown(ffmpeg.stdout_text + ffmpeg.stderr_text);

  status.tools_dir = *tools_dir;

  auto tools_json_dir = app_tools_dir(app);
  if (!tools_json_dir) return std::unexpected(tools_json_dir.error());
  if (auto written = platform::file_replace_atomic(*tools_json_dir / "tools.json",
                                                   write_tool_status_pretty(status));
      !written)
    return std::unexpected(tools_json_write_error(written.error()));
  return status;
}

}  // namespace vorin
