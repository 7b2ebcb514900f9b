/*
 * Checks the open_logs_folder command against recorder scripts placed first on PATH under the
 * names dbus-send and xdg-open. Each recorder appends its arguments to calls.txt, then waits for
 * the gate file to appear, and finally appends "ended" to ended.txt. Tests read those logs with
 * wait_for_lines, which polls until enough lines are present. TearDown opens the gate so that no
 * recorder keeps running after the test, and then restores PATH.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/fake_app.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;
using test::dispatch;
using test::FakeApp;
using test::write_script;

// A file manager on PATH that records each call as one line of its arguments, then stays
// running until the test opens its gate, and records that it ended.
class OpenLogsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept so that TearDown can put PATH back, since the tests change it again.
    saved_path_ = std::getenv("PATH");
    fs::path bin = app.root() / "bin";
    // The wait loop polls at most 400 times, 0.05 s apart, so a recorder whose gate never opens
    // gives up after about 20 s.
    std::string recorder = "#!/bin/sh\necho \"$@\" >> '" + calls().string() +
                           "'\n"
                           "i=0; while [ ! -e '" +
                           gate().string() +
                           "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                           "echo ended >> '" +
                           ended().string() + "'\n";
    // Both names get the same recorder, so whichever one the command launches is logged the same
    // way.
    write_script(bin / "dbus-send", recorder);
    write_script(bin / "xdg-open", recorder);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    // Opening the gate lets any recorder still in its loop exit.
    std::ofstream(gate()) << "open";
    ::setenv("PATH", saved_path_.c_str(), 1);
  }

  fs::path calls() const { return app.root() / "calls.txt"; }
  fs::path gate() const { return app.root() / "gate"; }
  fs::path ended() const { return app.root() / "ended.txt"; }
  // Rereads the whole file every 50 ms, up to 200 times (about 10 s), until it holds at least
  // count lines. It returns whatever was read last, so a shorter vector means the wait ran out.
  static std::vector<std::string> wait_for_lines(const fs::path& file, std::size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 200 && lines.size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      lines.clear();
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
  }
  // The file manager's call for the logs folder, as the recorder writes its arguments.
  std::string expected_call() const {
    return "--session --print-reply --dest=org.freedesktop.FileManager1 "
           "/org/freedesktop/FileManager1 org.freedesktop.FileManager1.ShowFolders "
           "array:string:file://" +
           (app.data_dir() / "logs").string() + " string:";
  }

  FakeApp app;
  std::string saved_path_;
};

TEST_F(OpenLogsFolder, RecreatesTheFolderAndShowsItWithoutWaiting) {
  // Each pass removes the folder first, so both calls must create it again.
  for (int i = 0; i < 2; ++i) {
    fs::remove_all(app.data_dir() / "logs");
    auto result = dispatch(app, "open_logs_folder");
    ASSERT_TRUE(result.reply) << result.reply.error();
    EXPECT_EQ(*result.reply, "null");
    EXPECT_TRUE(fs::is_directory(app.data_dir() / "logs"));
  }
  // Both calls answered while both file managers were still held at the gate.
  auto lines = wait_for_lines(calls(), 2);
  // Neither recorder has ended yet, because the gate is still closed. This proves both replies
  // came back without waiting for the file manager.
  EXPECT_FALSE(fs::exists(ended()));
  EXPECT_EQ(lines, std::vector<std::string>(2, expected_call()));
  // Opening the gate now must let both recorders finish within the limit of wait_for_lines.
  std::ofstream(gate()) << "open";
  EXPECT_EQ(wait_for_lines(ended(), 2).size(), 2u);
}

TEST_F(OpenLogsFolder, FolderThatCannotBeMadeIsStillShown) {
  fs::create_directories(app.data_dir());
  // A plain file named logs blocks the folder from being created, yet the command still answers
  // null and asks for the path to be shown.
  std::ofstream(app.data_dir() / "logs") << "a file";
  auto result = dispatch(app, "open_logs_folder");
  ASSERT_TRUE(result.reply) << result.reply.error();
  EXPECT_EQ(*result.reply, "null");
  EXPECT_EQ(wait_for_lines(calls(), 1), std::vector<std::string>{expected_call()});
}

TEST_F(OpenLogsFolder, Failures) {
  // With the data folder unresolvable, the command answers the lookup error.
  app.data_dir_unknown = true;
  EXPECT_EQ(dispatch(app, "open_logs_folder").reply.error(),
            "Failed to resolve app data dir: unknown path");
  app.data_dir_unknown = false;
  ::setenv("PATH", (app.root() / "nothing-here").c_str(), 1);
  // PATH now names a folder that does not exist, so no launcher can start, and the error carries
  // the system's no-such-file text.
  auto result = dispatch(app, "open_logs_folder");
  ASSERT_FALSE(result.reply);
  EXPECT_EQ(result.reply.error(),
            "Không thể mở thư mục nhật ký: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vorin
