/*
 * Tests the open_logs_folder command against fake file-manager launchers. The fixture puts a bin
 * directory first on PATH, holding dbus-send and xdg-open scripts that each append their arguments
 * as one line of calls.txt, and restores PATH afterwards. The command replies at once, so tests
 * poll that file for the launches. They cover recreating the folder, a logs path taken by a
 * regular file, an unknown data directory, and no launcher being found.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_app.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;
using testing::dispatch;
using testing::FakeApp;
using testing::write_script;

// A file manager on PATH that records each call as one line of its arguments.
class OpenLogsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = std::getenv("PATH");
    fs::path bin = app.root() / "bin";
    std::string recorder = "#!/bin/sh\necho \"$@\" >> '" + calls().string() + "'\n";
    write_script(bin / "dbus-send", recorder);
    write_script(bin / "xdg-open", recorder);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  fs::path calls() const { return app.root() / "calls.txt"; }
  // Rereads the whole file up to 200 times, 50 ms apart, about 10 seconds in all, and returns what
  // it last read even if that is fewer than count lines.
  std::vector<std::string> wait_for_calls(std::size_t count) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 200 && lines.size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      lines.clear();
      std::ifstream in(calls());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
  }

  FakeApp app;
  std::string saved_path_;
};

// The folder is deleted before each of two runs, and the reply is checked before any launch is
// awaited. Two recorded calls, each naming the logs path, show that one launch happened per run.
TEST_F(OpenLogsFolder, RecreatesTheFolderAndShowsItWithoutWaiting) {
  for (int i = 0; i < 2; ++i) {
    fs::remove_all(app.data_dir() / "logs");
    auto result = dispatch(app, "open_logs_folder");
    ASSERT_TRUE(result.reply) << result.reply.error();
    EXPECT_EQ(*result.reply, "null");
    EXPECT_TRUE(fs::is_directory(app.data_dir() / "logs"));
  }
  auto lines = wait_for_calls(2);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_NE(line.find("/com.zirk.vorin/logs"), std::string::npos) << line;
}

// A regular file named logs blocks creating the folder, yet the reply still succeeds and the
// launcher is still called once.
TEST_F(OpenLogsFolder, FolderThatCannotBeMadeIsStillShown) {
  fs::create_directories(app.data_dir());
  std::ofstream(app.data_dir() / "logs") << "a file";
  auto result = dispatch(app, "open_logs_folder");
  ASSERT_TRUE(result.reply) << result.reply.error();
  EXPECT_EQ(wait_for_calls(1).size(), 1u);
}

TEST_F(OpenLogsFolder, Failures) {
  app.data_dir_unknown = true;
  EXPECT_EQ(dispatch(app, "open_logs_folder").reply.error(), "Failed to resolve app data dir: unknown path");
  app.data_dir_unknown = false;
  ::setenv("PATH", (app.root() / "nothing-here").c_str(), 1);
  auto result = dispatch(app, "open_logs_folder");
  ASSERT_FALSE(result.reply);
  EXPECT_TRUE(result.reply.error().starts_with("Không thể mở thư mục nhật ký: ")) << result.reply.error();
}

}  // namespace
}  // namespace vorin
