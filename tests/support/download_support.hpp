#pragma once

// Shared helpers of the download-engine tests: a fake application whose tools folder holds a
// fake yt-dlp, and small waiting and reading helpers.

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "model/app_state.hpp"
#include "model/settings.hpp"
#include "services/settings_store.hpp"
#include "support/fake_app.hpp"

namespace vorin::test {

namespace fs = std::filesystem;

inline fs::path download_fixture(const std::string& name) {
  return fs::path(VORIN_FIXTURES) / "download" / name;
}

inline std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls `condition` until it holds; false when it never did within `timeout`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The texts of the "download-log" events so far.
inline std::vector<std::string> log_texts(const FakeApp& app) {
  std::vector<std::string> texts;
  for (const auto& event : app.events_named("download-log"))
    texts.push_back(nlohmann::json::parse(event.payload).get<std::string>());
  return texts;
}

inline bool has_log(const FakeApp& app, const std::string& text) {
  for (const auto& logged : log_texts(app))
    if (logged == text) return true;
  return false;
}

inline std::size_t count_events(const FakeApp& app, std::string_view name) {
  return app.events_named(name).size();
}

// A fake application with managed state: yt-dlp ready in data_dir()/tools (a copy of
// `program`) beside a fake ffprobe, settings downloading into root()/downloads.
struct DownloadEnv {
  explicit DownloadEnv(const std::string& program = "fake-yt-dlp.sh", bool ready = true) {
    fs::create_directories(tools_dir());
    fs::create_directories(download_dir());
    if (!program.empty())
      fs::copy_file(download_fixture(program), tools_dir() / "yt-dlp",
                    fs::copy_options::overwrite_existing);
    fs::copy_file(download_fixture("fake-ffprobe.sh"), tools_dir() / "ffprobe",
                  fs::copy_options::overwrite_existing);
    ToolStatus status;
    status.yt_dlp_ready = ready;
    status.yt_dlp_version = "2023.03.04";
    status.tools_dir = tools_dir().string();
    state = std::make_shared<AppState>(status);
    app.manage_state(state);
    AppSettings settings = default_settings();
    settings.download_dir = download_dir().string();
    (void)write_settings(app, settings);
  }

  fs::path tools_dir() const { return app.data_dir() / "tools"; }
  fs::path download_dir() const { return app.root() / "downloads"; }
  std::vector<std::string> calls() const { return read_lines(tools_dir() / "calls.log"); }
  // Lets a fake download in "mode=wait" go on.
  void release(const std::string& id) const { std::ofstream(tools_dir() / ("release-" + id)); }

  FakeApp app;
  std::shared_ptr<AppState> state;
};

// A link for the fake yt-dlp: the id names the file, the mode picks the behaviour.
inline std::string fake_link(const std::string& id, const std::string& mode = "ok") {
  return "https://video.test/watch?v=" + id + "&mode=" + mode;
}

// Records the default logger's messages as "level|message" while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    previous_ = spdlog::default_logger();
    sink_->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%l|%v", spdlog::pattern_time_type::utc, ""));
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  bool has(const std::string& line) const {
    for (const auto& logged : lines())
      if (logged == line) return true;
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace vorin::test
