#include "app/setup.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/logging.hpp"
#include "platform/clock.hpp"
#include "support/fake_app.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;
using testing::dispatch;
using testing::FakeApp;
using testing::write_script;

std::string todays_log(const FakeApp& app) {
  wait_for_log_writer();
  std::stringstream text;
  text << std::ifstream(app.data_dir() / "logs" / log_file_name(platform::system_time_now()))
              .rdbuf();
  return text.str();
}

void bundle_tools(const FakeApp& app) {
  write_script(app.resource_dir() / "yt-dlp", "#!/bin/sh\necho 2025.01.15\n");
  write_script(app.resource_dir() / "ffmpeg", "#!/bin/sh\necho 'ffmpeg version \"6\"'\n");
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
  spdlog::debug("a debug record");
  std::string log = todays_log(app);
  EXPECT_EQ(log.find("a debug record"), std::string::npos) << log;
  auto starting = log.find(" INFO App starting\n");
  auto tools = log.find(
      " INFO Tools ready - yt-dlp: Some(\"2025.01.15\"), ffmpeg: Some(\"ffmpeg version "
      "\\\"6\\\"\")\n");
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
  std::string log = todays_log(app);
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

TEST(Setup, PrunesOldLogsAndHonoursTheLevelVariable) {
  FakeApp app;
  fs::path logs = app.data_dir() / "logs";
  fs::create_directories(logs);
  std::ofstream(logs / "old.txt") << "x";
  fs::last_write_time(logs / "old.txt",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  ::setenv("SPDLOG_LEVEL", "debug", 1);
  setup_app(app);
  spdlog::debug("a debug record");
  ::unsetenv("SPDLOG_LEVEL");
  EXPECT_FALSE(fs::exists(logs / "old.txt"));
  EXPECT_NE(todays_log(app).find("DEBUG a debug record"), std::string::npos);
}

TEST(Setup, LogsFolderBlockedByAFileStillStarts) {
  FakeApp app;
  fs::create_directories(app.data_dir());
  std::ofstream(app.data_dir() / "logs") << "not a folder";
  bundle_tools(app);
  setup_app(app);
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

}  // namespace
}  // namespace vorin
