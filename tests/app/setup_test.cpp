#include "app/setup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/logging.hpp"
#include "commands/update_commands.hpp"
#include "model/user_texts.hpp"
#include "model/video_info.hpp"
#include "services/settings_store.hpp"
#include "services/tool_bootstrap.hpp"
#include "support/download_support.hpp"
#include "support/fake_app.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_folder.hpp"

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

bool tools_ready(FakeApp& app) {
  auto status = dispatch(app, "get_tool_status").reply;
  return status && status->find("\"yt_dlp_ready\":true") != std::string::npos &&
         status->find("\"ffmpeg_ready\":true") != std::string::npos;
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

// A pipe at today's log name would hold the start until something read it: the start goes on
// without a log, and the window gets its state.
TEST(Setup, APipeAtTodaysLogNameHoldsNothingUp) {
  FakeApp app;
  bundle_tools(app);
  const fs::path logs = app.data_dir() / "logs";
  fs::create_directories(logs);
  // Tomorrow's too, in case the date changes meanwhile.
  const auto now = std::chrono::system_clock::now();
  const fs::path today = logs / log_file_name(now);
  test::make_fifo(today);
  test::make_fifo(logs / log_file_name(now + std::chrono::hours(24)));
  test::read_beside_fifo(today, [&] {
    setup_app(app);
    app.join_tasks();
    return true;
  });
  EXPECT_TRUE(fs::is_fifo(today));
  ASSERT_NE(app.state(), nullptr);
  EXPECT_TRUE(tools_ready(app));
}

// The state comes at once, and the probes run on a task of their own: the commands that need no
// tool are answered while yt-dlp still answers its probe, and those that need the tools once the
// bootstrap has stored them, in the order they came.
TEST(Setup, OnlyTheCommandsThatNeedTheToolsWaitForTheProbes) {
  ::unsetenv("SPDLOG_LEVEL");
  FakeApp app;
  const fs::path go = app.root() / "go";
  write_script(app.resource_dir() / "yt-dlp",
               "#!/bin/sh\nwhile [ ! -e '" + go.native() + "' ]; do sleep 0.01; done\necho 1\n");
  write_script(app.resource_dir() / "ffmpeg", "#!/bin/sh\necho 'ffmpeg version 6'\n");
  write_script(app.resource_dir() / "ffprobe", "#!/bin/sh\necho 'ffprobe version 6'\n");
  setup_app(app);
  ASSERT_NE(app.state(), nullptr);
  EXPECT_NE(logged(app).find(" INFO App starting\n"), std::string::npos);

  std::mutex mutex;
  std::vector<std::string> answered;
  auto send = [&](const std::string& name) {
    CommandMessage message{
        name, nlohmann::json::object(), [&, name](CommandReply reply) {
          std::lock_guard lock(mutex);
          answered.push_back(name + (reply ? " " + *reply : " " + reply.error()));
        }};
    EXPECT_TRUE(invoke_handler(app, message));
  };
  auto so_far = [&] {
    std::lock_guard lock(mutex);
    return answered;
  };
  for (const char* name : {"get_tool_status", "get_settings", "start_queue", "get_queue"})
    send(name);
  const auto settings = serialize_settings(*read_settings(app));
  EXPECT_EQ(so_far(), (std::vector<std::string>{"get_settings " + settings, "get_queue []"}));

  test::write_file(go, "");
  app.join_tasks();
  auto all = so_far();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_NE(all[2].find("get_tool_status {\"yt_dlp_version\":\"1\",\"yt_dlp_ready\":true"),
            std::string::npos)
      << all[2];
  EXPECT_EQ(all[3], "start_queue " + std::string(kQueueEmpty));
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
  test::SmallDisk disk(app.root() / "data", "1m");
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

// A data folder whose name is not UTF-8 (a Latin-1 user name): the tools are installed, run
// and handed the folders by the bytes of their paths, so an analysis and a download work.
class Latin1DataFolder : public FakeApp {
 public:
  fs::path data() const { return root() / "Jos\xe9" / "com.zirk.vorin"; }
  std::expected<fs::path, std::string> resolve_app_data_dir() const override { return data(); }
};

TEST(Setup, ADataFolderWhoseNameIsNotUtf8RunsItsTools) {
  Latin1DataFolder app;
  const fs::path fixtures = test::download_fixture("");
  // One program for the analysis and the download, each answered by its own fake.
  write_script(app.resource_dir() / "yt-dlp",
               fmt::format("#!/bin/sh\ncase \" $* \" in\n"
                           "  *\" --version \"*) echo 2023.03.04; exit 0 ;;\n"
                           "  *\" --dump-json \"*) . '{0}fake-analyze.sh' ;;\n"
                           "  *) . '{0}fake-yt-dlp.sh' ;;\nesac\n",
                           fixtures.native()));
  write_script(app.resource_dir() / "ffmpeg", "#!/bin/sh\necho 'ffmpeg version 6'\n");
  fs::copy_file(test::download_fixture("fake-ffprobe.sh"), app.resource_dir() / "ffprobe");
  setup_app(app);
  app.join_tasks();
  ASSERT_TRUE(tools_ready(app));

  auto analysed = dispatch(app, "analyze_video", {{"url", "https://video.test/watch?v=abc"}});
  ASSERT_TRUE(analysed.reply) << analysed.reply.error();
  EXPECT_NE(analysed.reply->find("\"channel\":\"Someone\""), std::string::npos);

  AppSettings settings = default_settings();
  settings.download_dir = (app.root() / "downloads").native();
  fs::create_directories(settings.download_dir);
  ASSERT_TRUE(write_settings(app, settings));
  VideoInfo video{"ok1", "Title", "", std::nullopt, "Channel", test::fake_link("ok1")};
  ASSERT_TRUE(dispatch(app, "add_to_queue",
                       {{"video", nlohmann::json::parse(serialize_video_info(video))},
                        {"format", "mp4"},
                        {"quality", "best"}})
                  .reply);
  EXPECT_EQ(dispatch(app, "start_queue").reply, std::string("null"));
  app.join_tasks();
  auto queue = dispatch(app, "get_queue").reply;
  ASSERT_TRUE(queue);
  EXPECT_NE(queue->find("\"status\":\"done\""), std::string::npos) << *queue;
  EXPECT_TRUE(fs::exists(app.root() / "downloads" / "Title ok1.mp4"));
  // FFmpeg is looked for in the tools folder by its own name.
  auto args = test::read_lines(app.data() / "tools" / "last-args.txt");
  auto ffmpeg = std::find(args.begin(), args.end(), "--ffmpeg-location");
  ASSERT_NE(ffmpeg, args.end());
  ASSERT_NE(ffmpeg + 1, args.end());
  EXPECT_EQ(*(ffmpeg + 1), (app.data() / "tools").native());
}

// ---- two instances on one data folder ----

// Another instance of the program beside `first`: its own handle and state, over the same data
// and resource folders.
class SecondInstance : public FakeApp {
 public:
  explicit SecondInstance(const FakeApp& first) : first_(first) {}
  std::expected<fs::path, std::string> resolve_app_data_dir() const override {
    return first_.data_dir();
  }
  std::expected<fs::path, std::string> resolve_resource_dir() const override {
    return first_.resource_dir();
  }

 private:
  const FakeApp& first_;
};

// The first start is stopped in the middle of copying yt-dlp while a second one starts and
// installs the tools itself: neither removes or undoes the other's copy, and both run with
// their tools ready.
TEST(Setup, TwoFirstStartsAtOnceBothEndWithTheirToolsReady) {
  ::unsetenv("SPDLOG_LEVEL");
  FakeApp app;
  // Several chunks: the copy is stopped after its first.
  const std::string padding(256 << 10, '#');
  write_script(app.resource_dir() / "yt-dlp", "#!/bin/sh\necho 2025.01.15\nexit 0\n" + padding);
  write_script(app.resource_dir() / "ffmpeg", "#!/bin/sh\necho 'ffmpeg version 6'\n");
  write_script(app.resource_dir() / "ffprobe", "#!/bin/sh\necho 'ffprobe version 6'\n");
  const fs::path tools = app.data_dir() / "tools";

  bool second_ready = false;
  auto first_ready = test::pause_during_write(
      [&] {
        setup_app(app);
        app.join_tasks();
        return tools_ready(app);
      },
      {platform::WriteStep::chunk_written, 1},
      [&] {
        SecondInstance second(app);
        setup_app(second);
        second.join_tasks();
        second_ready = tools_ready(second);
      });
  EXPECT_EQ(first_ready, true);
  EXPECT_TRUE(second_ready);
  EXPECT_EQ(test::read_file(tools / "yt-dlp"), test::read_file(app.resource_dir() / "yt-dlp"));
  for (const auto& name : names_in(tools)) EXPECT_FALSE(name.starts_with(".")) << name;
}

// A save stopped halfway while another instance starts and saves: the start leaves the save's
// unfinished file alone, and both saves succeed.
TEST(Setup, ASaveGoesOnWhileAnotherInstanceStarts) {
  FakeApp app;
  bundle_tools(app);
  AppSettings first = default_settings();
  first.download_dir = std::string(200 << 10, 'a');
  AppSettings second_record = default_settings();
  second_record.default_format = "m4a";

  auto saved = test::pause_during_write([&] { return write_settings(app, first).has_value(); },
                                        {platform::WriteStep::chunk_written, 1},
                                        [&] {
                                          SecondInstance second(app);
                                          setup_app(second);
                                          second.join_tasks();
                                          EXPECT_TRUE(write_settings(second, second_record));
                                        });
  EXPECT_EQ(saved, true);
  EXPECT_EQ(settings_from_json(test::read_file(app.data_dir() / "config.json")), first);
  for (const auto& name : names_in(app.data_dir())) EXPECT_FALSE(name.starts_with(".")) << name;
}

// An update that has downloaded yt-dlp.tmp and is trying it while another instance starts:
// the start leaves yt-dlp.tmp, and the update installs it.
TEST(Setup, AnUpdateGoesOnWhileAnotherInstanceStarts) {
  FakeApp app;
  bundle_tools(app);
  write_script(app.resource_dir() / "yt-dlp", "#!/bin/sh\necho 2020.01.01\n");
  setup_app(app);
  app.join_tasks();
  ASSERT_TRUE(tools_ready(app));

  const fs::path tools = app.data_dir() / "tools";
  const fs::path started = app.root() / "new-yt-dlp-started";
  const fs::path go = app.root() / "go";
  const std::string program = fmt::format(
      "#!/bin/sh\ntouch '{}'\nwhile [ ! -e '{}' ]; do sleep 0.01; done\necho 2030.01.02\n",
      started.native(), go.native());
  test::loopback::HttpTestServer server;
  server.route_body(
      "/repos/yt-dlp/yt-dlp/releases/latest",
      nlohmann::json{
          {"tag_name", "2030.01.02"},
          {"body", ""},
          {"assets",
           {{{"name", "SHA2-256SUMS"}, {"browser_download_url", server.url("/sums")}, {"size", 1}},
            {{"name", "yt-dlp_linux"},
             {"browser_download_url", server.url("/program")},
             {"size", 1}}}}}
          .dump());
  server.route_body("/program", program);
  server.route_body("/sums", test::loopback::sha256_hex(program) + "  yt-dlp_linux\n");
  const GitHubApi api{server.url(), "", {}, {}};

  auto update = std::async(std::launch::async, [&] { return update_ytdlp(*app.state(), api); });
  ASSERT_TRUE(test::eventually([&] { return fs::exists(started); }))
      << "the downloaded yt-dlp was never tried";
  {
    SecondInstance second(app);
    setup_app(second);
    second.join_tasks();
    EXPECT_TRUE(fs::exists(tools / "yt-dlp.tmp"));
  }
  test::write_file(go, "");
  auto installed = update.get();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, "2030.01.02");
  EXPECT_EQ(test::read_file(tools / "yt-dlp"), program);
}

}  // namespace
}  // namespace vorin
