#include "platform/reveal.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/case_name.hpp"
#include "support/fake_app.hpp"
#include "support/temp_folder.hpp"

namespace vorin::platform {
namespace {

using test::CaseName;
using test::PrintTo;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fake programs record their arguments, one per line, once they may go on: they wait for the
// "go" file that the test writes only after the reveal call has returned. A call that waited
// for its program would see the fake give up and record "gave up" instead.
std::string fake_program(const fs::path& root, const std::string& name, int exit_code) {
  return fmt::format(
      "#!/bin/sh\n"
      "PATH=/usr/bin:/bin\n"
      "tries=0\n"
      "while [ ! -e '{0}/go' ] && [ $tries -lt 600 ]; do sleep 0.05; tries=$((tries+1)); done\n"
      "[ -e '{0}/go' ] || echo 'gave up' > '{0}/{1}.gave-up'\n"
      "printf '%s\\n' \"$@\" > '{0}/{1}.tmp'\n"
      "mv '{0}/{1}.tmp' '{0}/{1}.args'\n"
      "exit {2}\n",
      root.native(), name, exit_code);
}

class RevealTest : public ::testing::Test {
 protected:
  RevealTest() {
    fs::create_directories(root_ / "bin");
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    // Only the fakes: the machine's own dbus-send and xdg-open must not be found.
    ::setenv("PATH", (root_ / "bin").c_str(), 1);
  }
  ~RevealTest() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    // A fake that is still waiting goes on and ends.
    go();
  }

  void install(const std::string& name, int exit_code) const {
    test::write_script(root_ / "bin" / name, fake_program(root_, name, exit_code));
  }
  void go() const { std::ofstream(root_ / "go").close(); }
  static bool wait_for(const fs::path& file, std::chrono::milliseconds patience = 30s) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!fs::exists(file)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // The arguments a fake was started with, once it has run.
  std::vector<std::string> arguments_of(const std::string& name) const {
    fs::path file = root_ / (name + ".args");
    EXPECT_TRUE(wait_for(file)) << name << " was not started";
    EXPECT_FALSE(fs::exists(root_ / (name + ".gave-up"))) << "the call waited for " << name;
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // A folder with a blank, a comma and non-ASCII letters in its name, and a file in it.
  fs::path media_folder() const {
    fs::path folder = root_ / "My Videos, \xE1\xBA\xA2nh";
    fs::create_directories(folder);
    return folder;
  }
  std::string media_folder_uri() const {
    return fmt::format("file://{}/My%20Videos%2C%20%E1%BA%A2nh", root_.native());
  }

  test::TempFolder temp_;
  const fs::path& root_ = temp_.path();
  std::string saved_path_;
};

std::vector<std::string> dbus_call(const std::string& method, const std::string& uri) {
  return {"--session",
          "--print-reply",
          "--dest=org.freedesktop.FileManager1",
          "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1." + method,
          "array:string:" + uri,
          "string:"};
}

TEST_F(RevealTest, FileIsShownSelectedOverDbusWithoutWaiting) {
  install("dbus-send", 0);
  install("xdg-open", 0);
  fs::path file = media_folder() / "clip 1.mp4";
  ASSERT_TRUE(reveal_file(file));
  go();
  EXPECT_EQ(arguments_of("dbus-send"),
            dbus_call("ShowItems", media_folder_uri() + "/clip%201.mp4"));
}

TEST_F(RevealTest, FolderIsShownOverDbusWithoutWaiting) {
  install("dbus-send", 0);
  ASSERT_TRUE(reveal_folder(media_folder()));
  go();
  EXPECT_EQ(arguments_of("dbus-send"), dbus_call("ShowFolders", media_folder_uri()));
}

struct FallbackCase {
  const char* name;
  bool with_dbus_send;  // present but failing, as when no file manager serves the call
  bool reveal_a_file;
};

class RevealFallback : public RevealTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(RevealFallback, OpensTheFolderWithXdgOpen) {
  const auto& c = GetParam();
  if (c.with_dbus_send) install("dbus-send", 1);
  install("xdg-open", 0);
  fs::path folder = media_folder();
  auto result = c.reveal_a_file ? reveal_file(folder / "clip.mp4") : reveal_folder(folder);
  ASSERT_TRUE(result) << result.error();
  go();
  EXPECT_EQ(arguments_of("xdg-open"), std::vector<std::string>{folder.native()});
  if (c.with_dbus_send) {
    EXPECT_EQ(arguments_of("dbus-send").at(4), c.reveal_a_file
                                                   ? "org.freedesktop.FileManager1.ShowItems"
                                                   : "org.freedesktop.FileManager1.ShowFolders");
  }
}

INSTANTIATE_TEST_SUITE_P(Reveal, RevealFallback,
                         ::testing::Values(FallbackCase{"dbus_fails_file", true, true},
                                           FallbackCase{"dbus_fails_folder", true, false},
                                           FallbackCase{"no_dbus_file", false, true},
                                           FallbackCase{"no_dbus_folder", false, false}),
                         CaseName());

TEST_F(RevealTest, RelativePathsAreMadeAbsolute) {
  install("dbus-send", 0);
  fs::path folder = media_folder();
  fs::path saved = fs::current_path();
  fs::current_path(root_);
  auto result = reveal_file(folder.filename() / "a.mp3");
  fs::current_path(saved);
  ASSERT_TRUE(result) << result.error();
  go();
  EXPECT_EQ(arguments_of("dbus-send").at(5), "array:string:" + media_folder_uri() + "/a.mp3");
}

TEST_F(RevealTest, FailsWhenNeitherProgramExists) {
  EXPECT_EQ(reveal_file(root_ / "a.mp4").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(reveal_folder(root_).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vorin::platform
