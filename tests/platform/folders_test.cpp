/*
 * Tests the folder lookups of the platform layer by setting HOME, XDG_DATA_HOME or XDG_CONFIG_HOME
 * through ScopedEnv, calling the lookup and comparing the path it gives. Where HOME is unset, the
 * expected value comes from the password database via passwd_home. Each ScopedEnv must live until
 * the lookup has run, because its destructor puts the variables back.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "support/case_name.hpp"
#include "support/temp_folder.hpp"

namespace vorin::platform {
namespace {

using test::CaseName;
using test::PrintTo;

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  // Variables that were absent before the first set are unset again, not left as empty strings.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Only the first set of a name records the prior value, so later sets still restore what the
  // process had before the test. A nullopt value unsets the variable.
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  // Keyed by variable name; nullopt means the variable was absent before.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Gives an empty string when the database has no entry or no folder for this user.
std::string passwd_home() {
  passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// For the two variables, nullopt means unset.
struct DataDirCase {
  const char* name;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::string expected;  // "<passwd>" stands for the password database's home folder
};

// Lets gtest print the case name rather than the struct's bytes.
void PrintTo(const DataDirCase& c, std::ostream* out) { *out << c.name; }

class AppDataDir : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(AppDataDir, FollowsTheXdgRules) {
  const auto& c = GetParam();
  ScopedEnv env;
  env.set("XDG_DATA_HOME", c.xdg_data_home);
  env.set("HOME", c.home);
  std::string expected = c.expected;
  // Replaces the eight-character "<passwd>" prefix with the looked-up home. For example, with the
  // home "/home/u", "<passwd>/.local/share/com.zirk.vorin" becomes
  // "/home/u/.local/share/com.zirk.vorin".
  if (expected.starts_with("<passwd>")) expected = passwd_home() + expected.substr(8);
  auto dir = app_data_dir("com.zirk.vorin");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->native(), expected);
}

// An absolute XDG_DATA_HOME is used. A relative or empty one falls back to HOME/.local/share. A
// HOME with non-ASCII bytes passes through unchanged, and with neither variable set the database
// home is used.
INSTANTIATE_TEST_SUITE_P(
    Folders, AppDataDir,
    ::testing::Values(
        DataDirCase{"xdg_data_home", "/srv/data", "/home/u", "/srv/data/com.zirk.vorin"},
        DataDirCase{"relative_xdg_ignored", "data", "/home/u",
                    "/home/u/.local/share/com.zirk.vorin"},
        DataDirCase{"empty_xdg_ignored", "", "/home/u", "/home/u/.local/share/com.zirk.vorin"},
        DataDirCase{"home", std::nullopt, "/home/ng\xC6\xB0\xE1\xBB\x9Di",
                    "/home/ng\xC6\xB0\xE1\xBB\x9Di/.local/share/com.zirk.vorin"},
        DataDirCase{"passwd_home", std::nullopt, std::nullopt,
                    "<passwd>/.local/share/com.zirk.vorin"}),
    CaseName());

TEST(ProgramDirTest, IsTheFolderOfTheRunningProgram) {
  auto dir = program_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_TRUE(dir->is_absolute());
  // Relies on the test binary being named platform_folders_test.
  EXPECT_TRUE(fs::exists(*dir / "platform_folders_test"));
}

TEST(ProfileFolderTest, IsHomeElseThePasswordDatabase) {
  ScopedEnv env;
  env.set("HOME", "/home/someone");
  EXPECT_EQ(profile_folder(), fs::path("/home/someone"));
  // With HOME unset, the result must equal the database entry.
  env.set("HOME", std::nullopt);
  EXPECT_EQ(profile_folder(), fs::path(passwd_home()));
}

// An expected value of nullopt means downloads_folder must give no path.
struct UserDirsCase {
  const char* name;
  std::optional<std::string> file;  // content of user-dirs.dirs; nullopt: no file
  std::optional<std::string> expected;
};

void PrintTo(const UserDirsCase& c, std::ostream* out) { *out << c.name; }

class DownloadsFolder : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(DownloadsFolder, ReadsXdgDownloadDir) {
  const auto& c = GetParam();
  test::TempFolder temp;
  const fs::path& config = temp.path();
  // The stream object is a temporary, so the file is closed at the end of this statement, before
  // downloads_folder reads it.
  if (c.file) std::ofstream(config / "user-dirs.dirs") << *c.file;
  ScopedEnv env;
  env.set("HOME", "/home/u");
  env.set("XDG_CONFIG_HOME", config.native());
  auto folder = downloads_folder();
  if (c.expected) {
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->native(), *c.expected);
  } else {
    // gtest evaluates the streamed message only when the check fails, that is, only when a path is
    // present.
    EXPECT_FALSE(folder) << folder->native();
  }
}

// $HOME expands to the HOME set by the test, backslash escapes inside the quotes are undone, a
// trailing slash is dropped and a later line wins. Relative, unquoted, commented-out or missing
// entries give no path.
INSTANTIATE_TEST_SUITE_P(
    Folders, DownloadsFolder,
    ::testing::Values(
        UserDirsCase{"relative_to_home", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
                     "/home/u/Downloads"},
        UserDirsCase{"absolute", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", "/srv/downloads"},
        UserDirsCase{"as_written_by_xdg_user_dirs",
                     "# This file is written by xdg-user-dirs-update\n"
                     "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_DOWNLOAD_DIR=\"$HOME/T\xE1\xBA\xA3i xu\xE1\xBB\x91ng\"\n"
                     "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
                     "/home/u/T\xE1\xBA\xA3i xu\xE1\xBB\x91ng"},
        UserDirsCase{"blanks_and_escapes", "  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"DL\\\\\"\n",
                     "/home/u/My \"DL\\"},
        UserDirsCase{"trailing_slash", "XDG_DOWNLOAD_DIR=\"$HOME/dl/\"\n", "/home/u/dl"},
        UserDirsCase{"later_line_wins",
                     "XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second"},
        UserDirsCase{"relative_value_refused", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
        UserDirsCase{"unquoted_refused", "XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
        UserDirsCase{"commented_out", "#XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
        UserDirsCase{"other_keys_only", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
        UserDirsCase{"no_file", std::nullopt, std::nullopt}),
    CaseName());

// With XDG_CONFIG_HOME unset, the file is read from HOME/.config, and $HOME expands to the temp
// folder.
TEST(DownloadsFolderTest, WithoutXdgConfigHomeReadsTheHomeConfigFolder) {
  test::TempFolder temp;
  const fs::path& home = temp.path();
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  ScopedEnv env;
  env.set("HOME", home.native());
  env.set("XDG_CONFIG_HOME", std::nullopt);
  auto folder = downloads_folder();
  EXPECT_EQ(folder, home / "Downloads");
}

}  // namespace
}  // namespace vorin::platform
