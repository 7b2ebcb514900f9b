/*
 * Checks how a downloaded yt-dlp replaces the current one in a tools folder and how that step is
 * undone. ToolsFolder lays out the current file, the ".tmp" download and the backup from a Files
 * value and reads them back, so each table row states the folder before and after
 * install_new_ytdlp or restore_ytdlp_backup. Failures that need another user or a file-size limit
 * run inside death-test child processes. probe_new_ytdlp and current_ytdlp_version are checked for
 * trimming, stream caps and stopping a program that does not end, and write_tools_json for its
 * exact layout and whole-file replacement.
 */
#include "services/update/ytdlp_replacement.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <expected>
#include <fstream>
#include <optional>
#include <string>

#include "services/update/ytdlp_update.hpp"
#include "support/case_name.hpp"
#include "support/fake_app.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_folder.hpp"

namespace vorin {
namespace {

using test::PrintTo;

namespace fs = std::filesystem;
using test::read_file;
using test::TempFolder;
using test::write_file;
using test::write_script;

// The three yt-dlp files of a tools folder: the content of each, or absent.
struct Files {
  // nullopt means the file is absent; any content, even an empty one, means it exists.
  std::optional<std::string> current;
  std::optional<std::string> fresh;
  std::optional<std::string> backup;

  // The defaulted comparison lets a whole folder state be checked in one EXPECT_EQ.
  bool operator==(const Files&) const = default;
};

// Prints current, fresh and backup in that order, "-" for an absent file, so a failed comparison
// shows both folder states.
std::ostream& operator<<(std::ostream& out, const Files& files) {
  auto show = [&](const std::optional<std::string>& text) { out << (text ? *text : "-") << " "; };
  show(files.current);
  show(files.fresh);
  show(files.backup);
  return out;
}

class ToolsFolder {
 public:
  // The TempFolder is made under base, so tests that switch user can pass a folder every user
  // reaches; the tools folder is created inside it.
  explicit ToolsFolder(const fs::path& base = fs::temp_directory_path()) : temp_(base) {
    fs::create_directories(dir());
  }
  fs::path dir() const { return temp_.path() / "tools"; }
  std::string text() const { return dir().string(); }

  // Writes only the files that have content and deletes nothing, so it expects the fresh, empty
  // tools folder.
  void put(const Files& files) const {
    auto place = [](const fs::path& path, const std::optional<std::string>& content) {
      if (content) write_file(path, *content);
    };
    place(ytdlp_path(text()), files.current);
    place(ytdlp_temp_path(text()), files.fresh);
    place(ytdlp_backup_path(text()), files.backup);
  }

  // Anything that is not a regular file, such as a folder at the backup path, reads as absent.
  Files files() const {
    auto take = [](const fs::path& path) -> std::optional<std::string> {
      if (!fs::is_regular_file(path)) return std::nullopt;
      return read_file(path);
    };
    return {take(ytdlp_path(text())), take(ytdlp_temp_path(text())),
            take(ytdlp_backup_path(text()))};
  }

 private:
  TempFolder temp_;
};

// One row for either function; name labels the instance through test::CaseName.
struct Swap {
  const char* name;
  Files before;
  std::optional<std::string> error;  // nullopt: success
  Files after;
  // For the restore: whether the install before it had made the backup.
  bool backup_made = true;
};

class InstallNewYtdlp : public ::testing::TestWithParam<Swap> {};

// Every failing row lacks a fresh file, so no backup can have been made before the failure.
TEST_P(InstallNewYtdlp, LeavesTheFilesAsTheTableSays) {
  ToolsFolder tools;
  tools.put(GetParam().before);
  auto result = install_new_ytdlp(tools.text());
  if (GetParam().error) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, *GetParam().error);
    EXPECT_FALSE(result.error().backup_made);
  } else {
    EXPECT_TRUE(result) << result.error().text;
  }
  EXPECT_EQ(tools.files(), GetParam().after);
}

// Install needs a fresh file. With one, a current file becomes the backup, the fresh file takes
// its place, and any backup is then removed, so in every successful row only the new current file
// remains; with none, nothing changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallNewYtdlp,
    ::testing::Values(
        Swap{"no_new_file_changes_nothing",
             {"cur", {}, "old"},
             "File tạm không tồn tại.",
             {"cur", {}, "old"}},
        Swap{"empty_folder", {}, "File tạm không tồn tại.", {}},
        Swap{"no_current_file_makes_no_backup_and_drops_an_old_one",
             {{}, "new", "old"},
             {},
             {"new", {}, {}}},
        Swap{"old_backup_is_replaced_then_deleted", {"cur", "new", "old"}, {}, {"new", {}, {}}},
        Swap{"plain_swap", {"cur", "new", {}}, {}, {"new", {}, {}}}),
    test::CaseName());

class RestoreYtdlpBackup : public ::testing::TestWithParam<Swap> {};

// backup_made comes from the row and tells restore whether this run's install made the backup.
TEST_P(RestoreYtdlpBackup, LeavesTheFilesAsTheTableSays) {
  ToolsFolder tools;
  tools.put(GetParam().before);
  auto result = restore_ytdlp_backup(tools.text(), GetParam().backup_made);
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(tools.files(), GetParam().after);
}

// In every row the fresh file is removed. With backup_made true the backup is moved over the
// current file, or into its place when there is none; with false the backup stays beside whatever
// current file exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreYtdlpBackup,
    ::testing::Values(
        Swap{"nothing_to_do", {"cur", {}, {}}, {}, {"cur", {}, {}}},
        Swap{"empty_folder", {}, {}, {}},
        Swap{"drops_the_new_file", {"cur", "new", {}}, {}, {"cur", {}, {}}},
        Swap{"puts_this_runs_backup_back", {"cur", "new", "bak"}, {}, {"bak", {}, {}}},
        Swap{"backup_without_current", {{}, {}, "bak"}, {}, {"bak", {}, {}}},
        // A backup that the install did not make is an earlier run's: it never replaces yt-dlp.
        Swap{"stale_backup_stays_aside", {"cur", "new", "old"}, {}, {"cur", {}, "old"}, false},
        Swap{"stale_backup_without_current", {{}, "new", "old"}, {}, {{}, {}, "old"}, false}),
    test::CaseName());

// Whether the folder at the backup path is empty or not, install refuses before moving anything:
// both files stay and the folder remains.
TEST(InstallNewYtdlpFaults, ABackupPathThatIsAFolderFailsBeforeAnythingMoves) {
  for (bool empty : {true, false}) {
    ToolsFolder tools;
    tools.put({"cur", "new", {}});
    auto backup = ytdlp_backup_path(tools.text());
    fs::create_directories(empty ? backup : backup / "occupied");
    auto result = install_new_ytdlp(tools.text());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Đường dẫn backup là một thư mục: " + backup.string());
    EXPECT_FALSE(result.error().backup_made);
    EXPECT_EQ(tools.files(), (Files{"cur", "new", {}}));
    EXPECT_TRUE(fs::is_directory(backup));
  }
}

// With no current file nothing is backed up; the leftover backup is a non-empty folder that cannot
// be removed, which the install leaves in place while still reporting success.
TEST(InstallNewYtdlpFaults, ABackupThatCannotBeDeletedStaysAndTheInstallStillSucceeds) {
  ToolsFolder tools;
  tools.put({{}, "new", {}});
  fs::create_directories(ytdlp_backup_path(tools.text()) / "occupied");
  EXPECT_TRUE(install_new_ytdlp(tools.text()));
  EXPECT_EQ(read_file(ytdlp_path(tools.text())), "new");
  EXPECT_TRUE(fs::is_directory(ytdlp_backup_path(tools.text())));
}

// As root nothing refuses a rename, so the failing move runs as "nobody" in a sticky folder:
// there a user may move only its own files; the folder lies where "nobody" can reach it. Exits
// 0 when the install fails as expected.
void install_as_nobody(const ToolsFolder& tools, const std::string& error, bool backup_made) {
  ::chmod(tools.dir().c_str(), 01777);
  // 01777 makes the tools folder writable by all with the sticky bit set. The child switches to
  // group and user 65534 ("nobody"), group first because after dropping the user id it may no
  // longer change its group; exit 10 means the switch failed and 11 that the result differed from
  // the expected text or backup flag.
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        auto result = install_new_ytdlp(tools.text());
        ::_exit(!result && result.error().text == error && result.error().backup_made == backup_made
                    ? 0
                    : 11);
      },
      ::testing::ExitedWithCode(0), "");
}

// The current file belongs to nobody, so moving it to the backup succeeds; the fresh file stays
// root's, so moving it into place fails, leaving no current file and backup_made true.
TEST(InstallNewYtdlpFaultsDeathTest, AFailedMoveAfterTheBackupLeavesNoCurrentFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ToolsFolder tools(test::temp_folder_every_user_reaches());
  tools.put({"cur", "new", {}});
  ASSERT_EQ(::chown(ytdlp_path(tools.text()).c_str(), 65534, 65534), 0);
  install_as_nobody(tools, "Không thể cài bản mới: Operation not permitted (os error 1)", true);
  EXPECT_EQ(tools.files(), (Files{{}, "new", "cur"}));

  // The restore puts the old program back.
  EXPECT_TRUE(restore_ytdlp_backup(tools.text(), true));
  EXPECT_EQ(tools.files(), (Files{"cur", {}, {}}));
}

// Here the current file stays root's, so the first move, the backup, fails; backup_made is false
// and both files are where they were.
TEST(InstallNewYtdlpFaultsDeathTest, AFailedBackupChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ToolsFolder tools(test::temp_folder_every_user_reaches());
  tools.put({"cur", "new", {}});
  install_as_nobody(tools, "Không thể backup bản cũ: Operation not permitted (os error 1)", false);
  EXPECT_EQ(tools.files(), (Files{"cur", "new", {}}));
}

// The fresh file is gone afterwards, yet the backup is kept because moving it onto the non-empty
// folder failed with errno 21; the folder itself reads as absent.
TEST(RestoreYtdlpBackupFaults, AFailedMoveKeepsTheBackup) {
  ToolsFolder tools;
  tools.put({{}, "new", "old"});
  // A current "file" that is a folder with content can be neither deleted nor replaced.
  fs::create_directories(ytdlp_path(tools.text()) / "occupied");
  auto result = restore_ytdlp_backup(tools.text(), true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Không thể khôi phục bản cũ: Is a directory (os error 21)");
  EXPECT_EQ(tools.files(), (Files{{}, {}, "old"}));
}

struct Probe {
  const char* name;
  std::string script;
  bool succeeds;
  std::string text;
};

class ProbeNewYtdlp : public ::testing::TestWithParam<Probe> {};

TEST_P(ProbeNewYtdlp, GivesTheTrimmedOutputOrTheErrorStream) {
  ToolsFolder tools;
  // Named as update_ytdlp names the download: the ".tmp" does not keep it from running.
  auto program = write_script(ytdlp_temp_path(tools.text()), "#!/bin/sh\n" + GetParam().script);
  // On success the standard output comes back trimmed and the error stream is ignored; on failure
  // the trimmed error stream, or, when that is blank, a message naming the file, "--version" and
  // the exit code.
  auto result = probe_new_ytdlp(program);
  ASSERT_EQ(result.has_value(), GetParam().succeeds) << (result ? *result : result.error());
  EXPECT_EQ(result ? *result : result.error(), GetParam().text);
}

// Invalid UTF-8 bytes become U+FFFD, the program gets "--version" as its only argument, and each
// stream is cut at 1024 * 1024 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeNewYtdlp,
    ::testing::Values(
        Probe{"version", "echo 2030.01.02\n", true, "2030.01.02"},
        Probe{"white_space_around", "printf ' \\t2030 01\\r\\n\\n'\n", true, "2030 01"},
        Probe{"prints_nothing", "exit 0\n", true, ""},
        Probe{"error_stream_ignored_on_success", "echo v >&2; echo 1.0\n", true, "1.0"},
        Probe{"invalid_utf8_replaced", "printf '\\377v1'\n", true, "\xEF\xBF\xBDv1"},
        Probe{"only_the_argument", "echo \"$#:$1\"\n", true, "1:--version"},
        Probe{"failure_gives_its_error_stream", "echo out; echo ' broken \n' >&2; exit 3\n", false,
              "broken"},
        Probe{"failure_without_error_output", "exit 1\n", false,
              "yt-dlp.tmp --version ended with exit code 1 and no error output"},
        Probe{"failure_with_only_white_space", "echo ' ' >&2; exit 4\n", false,
              "yt-dlp.tmp --version ended with exit code 4 and no error output"},
        // A probe keeps a mebibyte of each stream, and still waits for the program's end.
        Probe{"output_kept_to_a_mebibyte",
              "head -c 3000000 /dev/zero | tr '\\0' x\necho 2030.01.02 >&2\n", true,
              std::string(1024 * 1024, 'x')},
        Probe{"error_stream_kept_to_a_mebibyte",
              "head -c 3000000 /dev/zero | tr '\\0' e >&2\nexit 1\n", false,
              std::string(1024 * 1024, 'e')}),
    test::CaseName());

// A path that does not exist and a file the system refuses to execute both fail at launch, with a
// text that names the new file.
TEST(ProbeNewYtdlpFaults, SomethingThatCannotRunIsNamed) {
  ToolsFolder tools;
  auto missing = probe_new_ytdlp(tools.dir() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Không thể chạy file mới: No such file or directory (os error 2)");

  auto garbage = tools.dir() / "garbage";
  write_script(garbage, std::string("\x01\x02\x03 not a program"));
  auto refused = probe_new_ytdlp(garbage);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Không thể chạy file mới: ")) << refused.error();
}

// Both probes of the update stop a yt-dlp that does not end at their limit, be it silent or
// printing without end, and say which program it was and how long it had.
TEST(ProbeNewYtdlpFaults, AProbeThatDoesNotEndIsStoppedAtItsLimit) {
  ToolsFolder tools;
  // Each complains, notes its group, then never ends; the limit leaves it seconds to get that far.
  const fs::path group_file = tools.dir() / "group";
  // The script writes its own pid, which the test takes as the group's id, and the loop then
  // appends the endless command.
  const std::string start =
      "#!/bin/sh\necho 'stuck here' >&2\necho $$ > '" + group_file.string() + "'\n";
  constexpr std::chrono::seconds kLimit(3);
  // After the failure the recorded id must exist, the text must name the program and the 3 s
  // limit, and the whole group must have ended.
  auto stopped = [&](const std::expected<std::string, std::string>& probe, const char* name) {
    ASSERT_FALSE(probe);
    std::string group;
    std::ifstream(group_file) >> group;
    ASSERT_FALSE(group.empty()) << "the fake had not got to its wait";
    fs::remove(group_file);
    EXPECT_EQ(probe.error(),
              std::string(name) + " --version did not end within 3 s and was stopped");
    EXPECT_TRUE(test::process_group_ends(std::stoi(group)));
  };
  // exec keeps the pid, so the recorded id stays right for both the silent sleep and the endlessly
  // printing yes; each runs once as the new file and once as the current one.
  for (const char* endless : {"exec sleep 300\n", "exec yes\n"}) {
    SCOPED_TRACE(endless);
    stopped(probe_new_ytdlp(write_script(ytdlp_temp_path(tools.text()), start + endless), kLimit),
            "yt-dlp.tmp");
    write_script(ytdlp_path(tools.text()), start + endless);
    stopped(current_ytdlp_version(tools.text(), kLimit), "yt-dlp");
  }
}

// Exact layout: two-space indent, ffmpeg version null and not ready, the tools folder as passed,
// no trailing newline.
TEST(WriteToolsJson, WritesSevenLinesWithFfmpegNotReady) {
  ToolsFolder tools;
  ASSERT_TRUE(write_tools_json(tools.text(), "2030.01.02"));
  EXPECT_EQ(read_file(tools.dir() / "tools.json"),
            "{\n"
            "  \"yt_dlp_version\": \"2030.01.02\",\n"
            "  \"yt_dlp_ready\": true,\n"
            "  \"ffmpeg_version\": null,\n"
            "  \"ffmpeg_ready\": false,\n"
            "  \"tools_dir\": \"" +
                tools.text() +
                "\"\n"
                "}");
}

TEST(WriteToolsJson, AnEmptyVersionIsAnEmptyText) {
  ToolsFolder tools;
  write_file(tools.dir() / "tools.json",
             "a much longer earlier content that must not survive at all");
  // The earlier content is longer, so a closing brace at the very end shows none of it remains.
  ASSERT_TRUE(write_tools_json(tools.text(), ""));
  EXPECT_NE(read_file(tools.dir() / "tools.json").find("\"yt_dlp_version\": \"\","),
            std::string::npos);
  EXPECT_EQ(read_file(tools.dir() / "tools.json").back(), '}');
}

TEST(WriteToolsJson, ReplacesTheRecordWholeAndLeavesNoTemporaryFile) {
  ToolsFolder tools;
  auto record = tools.dir() / "tools.json";
  write_file(record, "old record");
  // A second name of the old file: a rewrite in place would change what it shows.
  fs::create_hard_link(record, tools.dir() / "reader");
  ASSERT_TRUE(write_tools_json(tools.text(), "2030.01.02"));
  // The hard link still shows the old text, so the record went to a new file that took the name;
  // the listing shows no temporary file left.
  EXPECT_EQ(read_file(tools.dir() / "reader"), "old record");
  EXPECT_NE(read_file(record).find("\"yt_dlp_version\": \"2030.01.02\""), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tools.dir()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"reader", "tools.json"}));
}

// Writes tools.json in a process that may write only ten bytes into any file, as on a disk that
// fills up mid-write; exits 0 when the write fails with the file-size error.
[[noreturn]] void write_tools_json_with_ten_bytes(const ToolsFolder& tools) {
  ::signal(SIGXFSZ, SIG_IGN);
  // A 10-byte RLIMIT_FSIZE makes longer writes fail with EFBIG; SIGXFSZ is ignored first, since
  // otherwise the signal would end the process instead of the write failing.
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 10;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
  auto result = write_tools_json(tools.text(), "2030.01.02");
  ::_exit(!result && result.error() == "Không thể ghi tools.json: File too large (os error 27)"
              ? 0
              : 11);
}

// After the failed write the old record is intact and it is the only entry, so the partial file
// was removed.
TEST(WriteToolsJsonDeathTest, AWriteThatStopsHalfWayKeepsTheOldRecord) {
  ToolsFolder tools;
  auto record = tools.dir() / "tools.json";
  write_file(record, "old record");
  EXPECT_EXIT(write_tools_json_with_ten_bytes(tools), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(record), "old record");
  EXPECT_EQ(std::distance(fs::directory_iterator(tools.dir()), fs::directory_iterator()), 1);
}

TEST(WriteToolsJson, AnUnwritableFileIsNamed) {
  ToolsFolder tools;
  // A tools folder that does not exist makes the write fail with errno 2.
  auto result = write_tools_json((tools.dir() / "missing").string(), "1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Không thể ghi tools.json: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vorin
