#include "services/tool_bootstrap.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstdint>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/data_folders.hpp"
#include "services/update/sodium.hpp"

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

// What tells one file of a tool from another: its size, its last change and a digest of its
// bytes, so that a file replaced with another of the same size and time is told apart too.
struct ToolIdentity {
  std::uintmax_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
  std::string digest;         // BLAKE2b-256, in hexadecimal

  bool operator==(const ToolIdentity&) const = default;
};

std::optional<ToolIdentity> identify(const fs::path& program) {
  if (!start_sodium()) return std::nullopt;
  crypto_generichash_state hash;
  constexpr std::size_t kDigestBytes = 32;
  crypto_generichash_init(&hash, nullptr, 0, kDigestBytes);
  auto read = platform::file_read_pieces(program, [&](std::string_view piece) {
    crypto_generichash_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
  });
  if (!read) return std::nullopt;
  unsigned char digest[kDigestBytes];
  crypto_generichash_final(&hash, digest, sizeof digest);
  char hex[kDigestBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return ToolIdentity{
      read->size,
      std::chrono::duration_cast<std::chrono::nanoseconds>(read->modified.time_since_epoch())
          .count(),
      hex};
}

// The versions the tools answered, each with the file that answered it, kept beside the tools
// so that a start whose tools have not changed probes nothing. Only answers of ready tools are
// kept: a tool that failed is probed again at every start, as it always was.
constexpr std::string_view kProbesFile = "probes.json";
constexpr std::size_t kMaxProbesBytes = 64 * 1024;

using ProbeRecord = nlohmann::json;

ProbeRecord read_probe_record(const fs::path& tools_dir) {
  auto text = platform::file_read_bytes(tools_dir / kProbesFile, kMaxProbesBytes);
  if (!text) return ProbeRecord::object();
  // Damaged or foreign, it is as good as none: every tool is probed.
  ProbeRecord record = ProbeRecord::parse(*text, nullptr, false);
  return record.is_object() ? record : ProbeRecord::object();
}

std::optional<std::string> recorded_version(const ProbeRecord& record, std::string_view tool,
                                            const ToolIdentity& identity) {
  auto entry = record.find(tool);
  if (entry == record.end() || !entry->is_object()) return std::nullopt;
  auto field = [&](const char* key) { return entry->find(key); };
  auto size = field("size"), modified = field("modified"), digest = field("blake2b"),
       version = field("version");
  const auto end = entry->end();
  if (size == end || modified == end || digest == end || version == end ||
      !size->is_number_unsigned() || !modified->is_number_integer() || !digest->is_string() ||
      !version->is_string())
    return std::nullopt;
  if (ToolIdentity{size->get<std::uintmax_t>(), modified->get<std::int64_t>(),
                   digest->get<std::string>()} != identity)
    return std::nullopt;
  return version->get<std::string>();
}

void record_version(ProbeRecord& record, std::string_view tool,
                    const std::optional<ToolIdentity>& identity, const Probe& answer,
                    const std::string& version) {
  if (!identity || !answer.ready) {
    record.erase(std::string(tool));
    return;
  }
  record[std::string(tool)] = {{"size", identity->size},
                               {"modified", identity->modified},
                               {"blake2b", identity->digest},
                               {"version", version}};
}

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

  // A tool whose file is the one that answered before is not asked again. The identity is taken
  // before the probe: should the file change in between, the next start finds it changed.
  const fs::path ytdlp_path = *tools_dir / kYtdlpFile;
  const fs::path ffmpeg_path = *tools_dir / kFfmpegFile;
  ProbeRecord record = read_probe_record(*tools_dir);
  const ProbeRecord record_before = record;
  const auto ytdlp_identity = identify(ytdlp_path);
  const auto ffmpeg_identity = identify(ffmpeg_path);
  auto ytdlp_known =
      ytdlp_identity ? recorded_version(record, kYtdlpFile, *ytdlp_identity) : std::nullopt;
  auto ffmpeg_known =
      ffmpeg_identity ? recorded_version(record, kFfmpegFile, *ffmpeg_identity) : std::nullopt;

  // Both probes at once, since each mostly waits for its program; one after the other when
  // no thread can be had.
  std::future<Probe> ffmpeg_probe;
  if (!ffmpeg_known) {
    try {
      ffmpeg_probe = std::async(std::launch::async, probe, ffmpeg_path, "-version", probe_limit);
    } catch (const std::system_error&) {
    }
  }
  // The yt-dlp error stream is never looked at.
  ToolStatus status;
  if (ytdlp_known) {
    status.yt_dlp_ready = true;
    status.yt_dlp_version = std::move(ytdlp_known);
  } else {
    Probe ytdlp = probe(ytdlp_path, "--version", probe_limit);
    status.yt_dlp_ready = ytdlp.ready;
    if (ytdlp.ready) status.yt_dlp_version = platform::trim_text(ytdlp.stdout_text);
    record_version(record, kYtdlpFile, ytdlp_identity, ytdlp, status.yt_dlp_version.value_or(""));
  }

  if (ffmpeg_known) {
    status.ffmpeg_ready = true;
    status.ffmpeg_version = std::move(ffmpeg_known);
  } else {
    Probe ffmpeg =
        ffmpeg_probe.valid() ? ffmpeg_probe.get() : probe(ffmpeg_path, "-version", probe_limit);
    status.ffmpeg_ready = ffmpeg.ready;
    if (ffmpeg.ready)
      status.ffmpeg_version = first_line_or_unknown(ffmpeg.stdout_text + ffmpeg.stderr_text);
    record_version(record, kFfmpegFile, ffmpeg_identity, ffmpeg,
                   status.ffmpeg_version.value_or(""));
  }

  status.tools_dir = *tools_dir;
  // A record that cannot be written costs only a probe at the next start.
  if (record != record_before)
    (void)platform::file_replace_atomic(*tools_dir / kProbesFile, record.dump(2));

  auto tools_json_dir = app_tools_dir(app);
  if (!tools_json_dir) return std::unexpected(tools_json_dir.error());
  const fs::path tools_json = *tools_json_dir / "tools.json";
  const std::string tools_text = write_tool_status_pretty(status);
  // A record that already says this stays: its write, with its sync, would only hold up the
  // commands that wait for the tools.
  if (auto stored = platform::file_read_bytes(tools_json, tools_text.size() + 1);
      stored && *stored == tools_text)
    return status;
  if (auto written = platform::file_replace_atomic(tools_json, tools_text); !written)
    return std::unexpected(tools_json_write_error(written.error()));
  return status;
}

}  // namespace vorin
