#include "app/setup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/logging.hpp"
#include "services/tool_bootstrap.hpp"
#include "support/fake_app.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;
using test::dispatch;
using test::FakeApp;
using test::write_script;

// Every daily log file, oldest first: a run across midnight writes into two of them.
std::string logged(const FakeApp& app) {
  wait_for_log_writer();
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(app.data_dir() / "logs", error))
    if (entry.path().filename().native().starts_with("app.log.")) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& file : files) text += test::read_file(file);
  return text;
}

void bundle_tools(const FakeApp& app) {
  write_script(app.resource_dir() / "yt-dlp", "#!/bin/sh\necho 2025.01.15\n");
  write_script(app.resource_dir() / "ffmpeg", "#!/bin/sh\necho 'ffmpeg version \"6\"'\n");
  write_script(app.resource_dir() / "ffprobe", "#!/bin/sh\necho 'ffprobe version \"6\"'\n");
}

TEST(Setup, VersionsInTheToolsLineTakeTheirDebugForm) {
  struct Case {
    std::optional<std::string> value;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, "None"},
      {"", "Some(\"\")"},
      {"2025.01.15", "Some(\"2025.01.15\")"},
      {"a \"b\" \\ c", "Some(\"a \\\"b\\\" \\\\ c\")"},
      {"x\ty\r\n\x01", "Some(\"x\\ty\\r\\n\\u{1}\")"},
      {"phiên bản \u0085", "Some(\"phiên bản \\u{85}\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_optional(c.value), c.text) << c.text;
}

TEST(Setup, LogsStartAndToolsAndRegistersTheState) {
  ::unsetenv("SPDLOG_LEVEL");
  FakeApp app;
  bundle_tools(app);
  setup_app(app);
  app.join_tasks();
  spdlog::debug("a debug record");
  std::string log = logged(app);
  EXPECT_EQ(log.find("a debug record"), std::string::npos) << log;
  auto starting = log.find(" INFO App starting\n");
  // The file doubles each backslash of the debug form.
  auto tools = log.find(
      " INFO Tools ready - yt-dlp: Some(\"2025.01.15\"), ffmpeg: Some(\"ffmpeg version "
      "\\\\\"6\\\\\"\")\n");
  ASSERT_NE(starting, std::string::npos) << log;
  ASSERT_NE(tools, std::string::npos) << log;
  EXPECT_LT(starting, tools);

  auto status = dispatch(app, "get_tool_status");
  ASSERT_TRUE(status.reply);
  EXPECT_EQ(*status.reply,
            "{\"yt_dlp_version\":\"2025.01.15\",\"yt_dlp_ready\":true,\"ffmpeg_version\":"
            "\"ffmpeg version \\\"6\\\"\",\"ffmpeg_ready\":true,\"tools_dir\":\"" +
                (app.data_dir() / "tools").string() + "\"}");
}

TEST(Setup, FailedBootstrapLogsAWarningAndLeavesTheEmptyStatus) {
  ::unsetenv("SPDLOG_LEVEL");
  FakeApp app;
  setup_app(app);
  app.join_tasks();
  std::string log = logged(app);
  auto warning = log.find(
      "  WARN Tool bootstrap failed: Failed to copy bundled yt-dlp: Bundled 'yt-dlp' not found.");
  auto tools = log.find("  INFO Tools ready - yt-dlp: None, ffmpeg: None\n");
  auto starting = log.find("  INFO App starting\n");
  ASSERT_NE(warning, std::string::npos) << log;
  ASSERT_NE(tools, std::string::npos) << log;
  ASSERT_NE(starting, std::string::npos) << log;
  EXPECT_LT(starting, warning);
  EXPECT_LT(warning, tools);
  EXPECT_EQ(*dispatch(app, "get_tool_status").reply,
            "{\"yt_dlp_version\":null,\"yt_dlp_ready\":false,\"ffmpeg_version\":null,\"ffmpeg_"
            "ready\":false,"
            "\"tools_dir\":\"\"}");
}

// A bootstrap that throws has failed like any other: the state still comes, with the tools not
// ready, so the page's commands get their own not-ready answers instead of waiting for ever.
TEST(Setup, ABootstrapThatThrowsLeavesTheEmptyStatusToo) {
  ::unsetenv("SPDLOG_LEVEL");
  FakeApp app;
  bundle_tools(app);
  app.resource_dir_throws = "resource folder unreadable";
  setup_app(app);
  app.join_tasks();
  std::string log = logged(app);
  auto warning = log.find("  WARN Tool bootstrap failed: resource folder unreadable\n");
  auto tools = log.find("  INFO Tools ready - yt-dlp: None, ffmpeg: None\n");
  ASSERT_NE(warning, std::string::npos) << log;
  ASSERT_NE(tools, std::string::npos) << log;
  EXPECT_LT(warning, tools);
  ASSERT_NE(app.state(), nullptr);
  EXPECT_EQ(dispatch(app, "start_queue").reply.error(), "yt-dlp chưa sẵn sàng.");
  EXPECT_EQ(dispatch(app, "analyze_video", {{"url", "https://v.test/a"}}).reply.error(),
            "yt-dlp chưa sẵn sàng. Kiểm tra lại cài đặt tools.");
}

TEST(Setup, PrunesOldLogsAndHonoursTheLevelVariable) {
  FakeApp app;
  fs::path logs = app.data_dir() / "logs";
  fs::create_directories(logs);
  std::ofstream(logs / "old.txt") << "x";
  fs::last_write_time(logs / "old.txt",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  ::setenv("SPDLOG_LEVEL", "debug", 1);
  setup_app(app);
  app.join_tasks();
  spdlog::debug("a debug record");
  ::unsetenv("SPDLOG_LEVEL");
  EXPECT_FALSE(fs::exists(logs / "old.txt"));
  EXPECT_NE(logged(app).find("DEBUG a debug record"), std::string::npos);
}

TEST(Setup, LogsFolderBlockedByAFileStillStarts) {
  FakeApp app;
  fs::create_directories(app.data_dir());
  std::ofstream(app.data_dir() / "logs") << "not a folder";
  bundle_tools(app);
  setup_app(app);
  app.join_tasks();
  spdlog::error("discarded");
  ASSERT_NE(app.state(), nullptr);
  // Logging stays off for the run: no sink, and nothing written anywhere.
  EXPECT_TRUE(spdlog::default_logger()->sinks().empty());
  std::stringstream blocker;
  blocker << std::ifstream(app.data_dir() / "logs").rdbuf();
  EXPECT_EQ(blocker.str(), "not a folder");
  for (const auto& entry : fs::recursive_directory_iterator(app.root()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("app.log")) << entry.path();
  auto status = dispatch(app, "get_tool_status");
  ASSERT_TRUE(status.reply) << status.reply.error();
  EXPECT_NE(status.reply->find("\"yt_dlp_version\":\"2025.01.15\""), std::string::npos)
      << *status.reply;
}

// The probes run on a task of their own: the setup step returns while yt-dlp still answers, and
// the managed state comes once the tools line is logged.
TEST(Setup, ProbesRunOnATaskAndTheStateComesLast) {
  ::unsetenv("SPDLOG_LEVEL");
  FakeApp app;
  const fs::path go = app.root() / "go";
  write_script(app.resource_dir() / "yt-dlp",
               "#!/bin/sh\nwhile [ ! -e '" + go.native() + "' ]; do sleep 0.01; done\necho 1\n");
  write_script(app.resource_dir() / "ffmpeg", "#!/bin/sh\necho 'ffmpeg version 6'\n");
  write_script(app.resource_dir() / "ffprobe", "#!/bin/sh\necho 'ffprobe version 6'\n");
  setup_app(app);
  EXPECT_EQ(app.state(), nullptr);
  EXPECT_NE(logged(app).find(" INFO App starting\n"), std::string::npos);
  std::ofstream(go) << "";
  app.join_tasks();
  ASSERT_NE(app.state(), nullptr);
  EXPECT_NE(dispatch(app, "get_tool_status").reply->find("\"yt_dlp_version\":\"1\""),
            std::string::npos);
  EXPECT_NE(logged(app).find(" INFO Tools ready - yt-dlp: Some(\"1\")"), std::string::npos);
}

TEST(Setup, RemovesWhatInterruptedWritesLeftBehind) {
  FakeApp app;
  bundle_tools(app);
  const fs::path tools = app.data_dir() / "tools";
  // yt-dlp.tmp too: an update stopped before its install never comes back for it.
  const std::vector<fs::path> unfinished = {app.data_dir() / ".config.json.tmp-a1B2c3",
                                            tools / ".tools.json.tmp-Zz9yY8",
                                            tools / ".yt-dlp.tmp-000000", tools / "yt-dlp.tmp"};
  const std::vector<fs::path> kept = {app.data_dir() / "config.json.bad",
                                      app.data_dir() / ".config.json.tmp-short", tools / ".hidden"};
  for (const auto& path : unfinished) test::write_file(path, "part");
  for (const auto& path : kept) test::write_file(path, "mine");
  setup_app(app);
  app.join_tasks();
  for (const auto& path : unfinished) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_NE(dispatch(app, "get_tool_status").reply->find("\"yt_dlp_ready\":true"),
            std::string::npos);
}

// A file system of its own, of a given size, so that a start can meet a full disk. Mounting
// needs the right to (root, as the tests run here).
class SmallDisk {
 public:
  SmallDisk(fs::path at, const std::string& size) : at_(std::move(at)) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  bool resize(const std::string& size) {
    return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
  }
  // Writes a file that takes every free byte.
  void fill() {
    std::ofstream filler(at_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  void unfill() { fs::remove(at_ / "filler"); }

 private:
  fs::path at_;
  bool mounted_ = false;
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A first start on a full disk, then starts with room for yt-dlp only and with room for both:
// no start leaves a partial tool or config.json that a later one would keep.
TEST(Setup, FullDiskAtTheFirstStartLeavesNothingHalfWritten) {
  FakeApp app;
  SmallDisk disk(app.root() / "data", "1m");
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
  const std::string padding(256 << 10, '#');
  write_script(app.resource_dir() / "yt-dlp", "#!/bin/sh\necho 2025.01.15\nexit 0\n" + padding);
  write_script(app.resource_dir() / "ffmpeg", "#!/bin/sh\necho 'ffmpeg version 6'\nexit 0\n" +
                                                  padding + padding + padding + padding);
  write_script(app.resource_dir() / "ffprobe", "#!/bin/sh\necho 'ffprobe version 6'\n");
  const fs::path tools = app.data_dir() / "tools";
  const std::string full = "No space left on device (os error 28)";

  disk.fill();
  setup_app(app);
  app.join_tasks();
  ASSERT_NE(app.state(), nullptr);
  EXPECT_NE(dispatch(app, "get_tool_status").reply->find("\"yt_dlp_ready\":false"),
            std::string::npos);
  EXPECT_EQ(names_in(tools), std::vector<std::string>{});
  EXPECT_EQ(dispatch(app, "get_settings").reply.error(), "Cannot write default config: " + full);
  EXPECT_FALSE(fs::exists(app.data_dir() / "config.json"));

  disk.unfill();
  EXPECT_EQ(
      bootstrap_tools(app).error(),
      fmt::format("Failed to copy bundled ffmpeg: Cannot copy '{}' \u2192 '{}': {}",
                  (app.resource_dir() / "ffmpeg").native(), (tools / "ffmpeg").native(), full));
  EXPECT_EQ(names_in(tools), std::vector<std::string>{"yt-dlp"});
  EXPECT_EQ(test::read_file(tools / "yt-dlp"), test::read_file(app.resource_dir() / "yt-dlp"));

  ASSERT_TRUE(disk.resize("8m"));
  auto status = bootstrap_tools(app);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->yt_dlp_ready && status->ffmpeg_ready);
  EXPECT_EQ(test::read_file(tools / "ffmpeg"), test::read_file(app.resource_dir() / "ffmpeg"));
  EXPECT_TRUE(dispatch(app, "get_settings").reply);
}

}  // namespace
}  // namespace vorin
