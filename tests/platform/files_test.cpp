/*
 * Exercises the platform file helpers, each test inside its own temporary folder. Covered are
 * bounded reads of bytes and UTF-8 text from regular files only, plain and atomic writes, folder
 * creation and listing, metadata, rename, delete, copy, the executable mode and path_text.
 * Failures come back as the OS message followed by "(os error N)", and the tests compare that text
 * exactly. ReplaceOutcome runs file_write_all and file_replace_atomic on identical set-ups in
 * sibling folders, some of them as an unprivileged user. It compares both the result and what each
 * folder holds afterwards.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/case_name.hpp"
#include "support/fake_app.hpp"
#include "support/temp_folder.hpp"

namespace vorin::platform {
namespace {

using test::CaseName;
using test::PrintTo;

namespace fs = std::filesystem;

// Each test gets a fresh TempFolder. root_ is a reference into temp_, so temp_ must be declared
// first in order to be constructed before root_ binds to its path.
class FilesTest : public ::testing::Test {
 protected:
  fs::path make_file(const std::string& name, const std::string& bytes) const {
    fs::path path = root_ / name;
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // The names are sorted because directory_iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits,
    // so the result compares directly with values like 0640.
    return info.st_mode & 07777;
  }

  test::TempFolder temp_;
  const fs::path& root_ = temp_.path();
};

TEST_F(FilesTest, WriteThenReadRoundTripsAnyBytes) {
  // The explicit length of 10 keeps the embedded NUL. The 0xFF byte makes the content invalid
  // UTF-8.
  const std::string bytes("\0\xFF\r\nbinary", 10);
  fs::path file = root_ / "data.bin";
  ASSERT_TRUE(file_write_all(file, "a much longer first content"));
  // The second content is shorter than the first, so any bytes left over from the first write
  // would show up in the read.
  ASSERT_TRUE(file_write_all(file, bytes));  // truncates
  EXPECT_EQ(file_read_bytes(file), bytes);
  // The same bytes that file_read_bytes returns are refused by file_read_text, because they are
  // not valid UTF-8.
  EXPECT_EQ(file_read_text(file).error(), "stream did not contain valid UTF-8");
  // The bytes E1 BB 87 form one valid three-byte UTF-8 sequence, so the text read succeeds.
  ASSERT_TRUE(file_write_all(file, "Vi\xE1\xBB\x87t"));
  EXPECT_EQ(file_read_text(file), "Vi\xE1\xBB\x87t");
}

struct PathErrorCase {
  const char* name;
  std::string path;  // below the temp root, which holds a folder "dir" and a file "file"
  std::string read_error;
  std::string write_error;
};

// The case is printed by its name, so gtest failure messages show which case failed.
void PrintTo(const PathErrorCase& c, std::ostream* out) { *out << c.name; }

class FileErrors : public FilesTest, public ::testing::WithParamInterface<PathErrorCase> {};

TEST_P(FileErrors, CarryTheOsErrorText) {
  fs::create_directories(root_ / "dir");
  make_file("file", "x");
  const auto& c = GetParam();
  fs::path path = root_ / c.path;
  // All four operations must report the same OS text for the same bad path.
  EXPECT_EQ(file_read_text(path).error(), c.read_error);
  EXPECT_EQ(file_read_bytes(path).error(), c.read_error);
  EXPECT_EQ(file_write_all(path, "new").error(), c.write_error);
  // The atomic replacement fails as the plain write does and leaves nothing behind.
  EXPECT_EQ(file_replace_atomic(path, "new").error(), c.write_error);
  // Only the two set-up entries remain, so a failed atomic replacement leaves no temporary file
  // behind.
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{"dir", "file"}));
}

// There are three ways for a path to be unusable: it is a folder (error 21), its parent is missing
// (error 2), or a file stands where a parent folder should be (error 20).
INSTANTIATE_TEST_SUITE_P(Files, FileErrors,
                         ::testing::Values(PathErrorCase{"folder", "dir",
                                                         "Is a directory (os error 21)",
                                                         "Is a directory (os error 21)"},
                                           PathErrorCase{"missing_folder", "nowhere/config.json",
                                                         "No such file or directory (os error 2)",
                                                         "No such file or directory (os error 2)"},
                                           PathErrorCase{"file_as_folder", "file/config.json",
                                                         "Not a directory (os error 20)",
                                                         "Not a directory (os error 20)"}),
                         CaseName());

// A pipe that no one writes to would hold the reader for ever, and a device may never end.
TEST_F(FilesTest, OnlyARegularFileIsRead) {
  // The fifo carries the name of a real config file, so only its type, not its name, can cause the
  // refusal.
  const fs::path fifo = root_ / "config.json";
  test::make_fifo(fifo);
  auto bytes = test::read_beside_fifo(fifo, [&] { return file_read_bytes(fifo); });
  EXPECT_EQ(bytes, std::unexpected(std::string(kNotARegularFile)));
  auto text = test::read_beside_fifo(fifo, [&] { return file_read_text(fifo); });
  EXPECT_EQ(text, std::unexpected(std::string(kNotARegularFile)));
  // /dev/null is a character device and is refused the same way as the fifo.
  EXPECT_EQ(file_read_bytes("/dev/null"), std::unexpected(std::string(kNotARegularFile)));
  // A link to a regular file is read through.
  fs::create_symlink(make_file("real", "bytes"), root_ / "link");
  EXPECT_EQ(file_read_bytes(root_ / "link"), "bytes");
}

// A bound is kept whatever size the file claims: a file of the system's reports none at all.
TEST_F(FilesTest, AReadKeepsToItsBound) {
  const fs::path ten = make_file("ten", "0123456789");
  // A bound equal to the file size succeeds, so the bound is inclusive. One byte less fails with
  // kFileTooLarge, for text reads as for byte reads.
  EXPECT_EQ(file_read_bytes(ten, 10), "0123456789");
  EXPECT_EQ(file_read_text(ten, 9), std::unexpected(std::string(kFileTooLarge)));
  const fs::path status = "/proc/self/status";
  // This asserts the premise that the proc file reports a size of 0, so a change in that premise
  // shows up here instead of as a misleading pass.
  ASSERT_EQ(fs::file_size(status), 0u);
  // Even though the reported size is 0, the read still fails once more than 16 bytes arrive, so
  // the bound is checked against the bytes actually read.
  EXPECT_EQ(file_read_bytes(status, 16), std::unexpected(std::string(kFileTooLarge)));
  // Without a bound the whole content comes back, and it is longer than 16 bytes.
  EXPECT_GT(file_read_bytes(status).value_or("").size(), 16u);
}

TEST_F(FilesTest, AMissingFileCannotBeReadButIsCreatedByWriting) {
  // Reading a missing file fails, while both writers below create the file they are given.
  EXPECT_EQ(file_read_text(root_ / "absent.json").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(file_read_bytes(root_ / "absent.json").error(),
            "No such file or directory (os error 2)");
  EXPECT_TRUE(file_write_all(root_ / "absent.json", "x"));
  EXPECT_TRUE(file_replace_atomic(root_ / "absent2.json", "y"));
  EXPECT_EQ(slurp(root_ / "absent.json"), "x");
  EXPECT_EQ(slurp(root_ / "absent2.json"), "y");
}

TEST_F(FilesTest, ReplaceAtomicReplacesTheTargetAndLeavesNoTempFile) {
  // The padding makes the old content much longer than "{}", so any tail left behind by the
  // replacement would show.
  fs::path config = make_file("config.json", "{\"old\": true, \"padding\": \"xxxxxxxxxxxxxxxx\"}");
  ::chmod(config.c_str(), 0640);
  ASSERT_TRUE(file_replace_atomic(config, "{}"));
  EXPECT_EQ(slurp(config), "{}");
  // The replacement keeps the 0640 mode of the file it replaces.
  EXPECT_EQ(mode_of(config), 0640u);
  // Only config.json is left, so the writer's temporary file is gone.
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{"config.json"}));

  fs::path fresh = root_ / "tools.json";
  ASSERT_TRUE(file_replace_atomic(fresh, "[]"));
  EXPECT_EQ(slurp(fresh), "[]");
  // A file that did not exist before is created with mode 0644.
  EXPECT_EQ(mode_of(fresh), 0644u);
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{"config.json", "tools.json"}));
}

// What a folder holds, sub-folders included: each entry's relative name with its content,
// link target or "/" for a folder.
std::vector<std::string> describe(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // lexically_relative gives names such as "sub/real.json" for entries in sub-folders.
    std::string name = entry.path().lexically_relative(folder);
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be shown as a folder rather than by its target text.
    if (entry.is_symlink()) {
      entries.push_back(name + " -> " + fs::read_symlink(entry.path()).string());
    } else if (entry.is_directory()) {
      entries.push_back(name + "/");
    } else {
      entries.push_back(name + ": " + test::read_file(entry.path()));
    }
  }
  // Sorted, since the recursive iteration order is not fixed.
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct OutcomeCase {
  const char* name;
  std::function<void(const fs::path& folder)> set_up;  // the folder is empty and open to all
  // When true, the write runs as an unprivileged user, so permission bits apply; root would pass
  // them.
  bool unprivileged;
  std::string error;               // empty for success
  std::vector<std::string> after;  // describe() of the folder afterwards
  // Where the atomic writer ends otherwise: it never writes in place, and a link that leads
  // nowhere gives way to the new file.
  std::optional<std::string> atomic_error = std::nullopt;
  std::optional<std::vector<std::string>> atomic_after = std::nullopt;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class ReplaceOutcome : public FilesTest, public ::testing::WithParamInterface<OutcomeCase> {};

// config.json replaced through the atomic writer ends as the plain write leaves it, unless
// that write would cut the file short or fail on a link that leads nowhere.
TEST_P(ReplaceOutcome, IsThePlainWritesOutcomeOrAWholeFile) {
  const auto& c = GetParam();
  // Where the unprivileged user can reach the folders.
  test::TempFolder reachable(test::temp_folder_every_user_reaches());
  ::chmod(reachable.path().c_str(), 0755);
  // The folder is opened to all before the set-up so the unprivileged writer can reach it. It is
  // opened again afterwards so describe() can read it and the temp folder can be removed, even
  // after a set-up that closed it to 0555.
  auto run = [&](const std::string& folder_name, auto writer) {
    fs::path folder = reachable.path() / folder_name;
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    c.set_up(folder);
    std::function<std::expected<void, std::string>()> write = [&] {
      return writer(folder / "config.json", "new");
    };
    auto result = c.unprivileged ? test::as_unprivileged(write) : write();
    ::chmod(folder.c_str(), 0777);
    // An empty string stands for success, matching the convention of OutcomeCase::error.
    return std::pair{result ? std::string() : result.error(), describe(folder)};
  };
  // Each writer gets its own sibling folder, so one writer's outcome cannot affect the other's
  // set-up.
  auto plain = run("plain", &file_write_all);
  auto atomic = run("atomic", &file_replace_atomic);
  EXPECT_EQ(plain.first, c.error);
  EXPECT_EQ(plain.second, c.after);
  // Where the atomic fields are unset, the atomic writer must end exactly as the plain write did.
  EXPECT_EQ(atomic.first, c.atomic_error.value_or(c.error));
  EXPECT_EQ(atomic.second, c.atomic_after.value_or(c.after));
}

// The mode is set after the bytes are written, so a read-only mode such as 0444 cannot block
// writing the old content.
void write_to(const fs::path& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReplaceOutcome,
    ::testing::Values(OutcomeCase{"read_only_file",
                                  [](const fs::path& folder) {
                                    // A read-only file refuses the unprivileged writer in both
                                    // forms, and the old content stays.
                                    write_to(folder / "config.json", "old", 0444);
                                  },
                                  true,
                                  "Permission denied (os error 13)",
                                  {"config.json: old"}},
                      OutcomeCase{"writable_file_in_a_closed_folder",
                                  [](const fs::path& folder) {
                                    // The file is writable but its folder is not. The plain write
                                    // succeeds in place, while the atomic writer cannot create its
                                    // new file beside the target, fails and leaves "old"
                                    // untouched.
                                    write_to(folder / "config.json", "old", 0666);
                                    ::chmod(folder.c_str(), 0555);
                                  },
                                  true,
                                  "",
                                  {"config.json: new"},
                                  "no new file can be made in its folder to replace it: "
                                  "Permission denied (os error 13)",
                                  std::vector<std::string>{"config.json: old"}},
                      OutcomeCase{"new_file_in_a_closed_folder",
                                  [](const fs::path& folder) { ::chmod(folder.c_str(), 0555); },
                                  true,
                                  "Permission denied (os error 13)",
                                  {}},
                      OutcomeCase{"link",
                                  [](const fs::path& folder) {
                                    // Both writers follow the link and write real.json, and the
                                    // link itself stays a link.
                                    write_to(folder / "real.json", "old", 0644);
                                    fs::create_symlink("real.json", folder / "config.json");
                                  },
                                  false,
                                  "",
                                  {"config.json -> real.json", "real.json: new"}},
                      OutcomeCase{"chain_of_links",
                                  [](const fs::path& folder) {
                                    // Each relative target is resolved from its own link's folder:
                                    // config.json leads to sub/middle, which leads to
                                    // sub/real.json, so the file in sub receives the new content.
                                    fs::create_directories(folder / "sub");
                                    write_to(folder / "sub" / "real.json", "old", 0644);
                                    fs::create_symlink("real.json", folder / "sub" / "middle");
                                    fs::create_symlink("sub/middle", folder / "config.json");
                                  },
                                  false,
                                  "",
                                  {"config.json -> sub/middle", "sub/", "sub/middle -> real.json",
                                   "sub/real.json: new"}},
                      OutcomeCase{"dangling_link",
                                  [](const fs::path& folder) {
                                    // A dangling link whose target folder exists leads both
                                    // writers to create real.json, and the link stays in place.
                                    fs::create_symlink("real.json", folder / "config.json");
                                  },
                                  false,
                                  "",
                                  {"config.json -> real.json", "real.json: new"}},
                      OutcomeCase{"dangling_link_into_a_missing_folder",
                                  [](const fs::path& folder) {
                                    // The plain write cannot create a file inside the missing
                                    // folder. The atomic writer instead puts a regular file in
                                    // place of the link.
                                    fs::create_symlink("nowhere/real.json", folder / "config.json");
                                  },
                                  false,
                                  "No such file or directory (os error 2)",
                                  {"config.json -> nowhere/real.json"},
                                  "",
                                  std::vector<std::string>{"config.json: new"}},
                      OutcomeCase{"link_loop",
                                  [](const fs::path& folder) {
                                    // A link to itself makes the plain write fail with error 40,
                                    // while the atomic writer replaces the loop with a regular
                                    // file.
                                    fs::create_symlink("config.json", folder / "config.json");
                                  },
                                  false,
                                  "Too many levels of symbolic links (os error 40)",
                                  {"config.json -> config.json"},
                                  "",
                                  std::vector<std::string>{"config.json: new"}}),
    CaseName());

struct CreateCase {
  const char* name;
  std::string folder;  // below the temp root, which holds a file "file"
  std::string error;   // empty for success
};

void PrintTo(const CreateCase& c, std::ostream* out) { *out << c.name; }

class DirCreateAll : public FilesTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(DirCreateAll, CreatesMissingParentsOrReportsWhatStandsInTheWay) {
  make_file("file", "x");
  fs::create_directories(root_ / "existing");
  const auto& c = GetParam();
  fs::path folder = root_ / c.folder;
  // On failure, dir_create_all's error text must match the OS message exactly.
  auto result = dir_create_all(folder);
  if (c.error.empty()) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(fs::is_directory(folder));
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

// Missing parents are created at any depth. An existing folder and a trailing slash both count as
// success. A file at the path gives error 17, and a file used as a parent gives error 20.
INSTANTIATE_TEST_SUITE_P(
    Files, DirCreateAll,
    ::testing::Values(CreateCase{"nested", "a/b/c/logs", ""},
                      CreateCase{"existing", "existing", ""},
                      CreateCase{"trailing_slash", "d/e/", ""},
                      CreateCase{"non_ascii", "T\xE1\xBA\xA3i xu\xE1\xBB\x91ng/x", ""},
                      CreateCase{"file_in_place", "file", "File exists (os error 17)"},
                      CreateCase{"file_as_parent", "file/logs", "Not a directory (os error 20)"}),
    CaseName());

TEST_F(FilesTest, MetadataFollowsLinks) {
  make_file("file", "x");
  fs::create_directories(root_ / "dir");
  fs::create_directory_symlink(root_ / "dir", root_ / "link");
  // A time with nanoseconds, far from now.
  timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  // Flags of 0 follow links. Both the access and the modification time are set to the same value.
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "file").c_str(), times, 0), 0);

  auto file = file_metadata(root_ / "file");
  ASSERT_TRUE(file) << file.error();
  EXPECT_FALSE(file->is_directory);
  EXPECT_FALSE(file->is_symlink);
  // The modification time keeps its full nanosecond precision, not just whole seconds.
  EXPECT_EQ(file->modified.time_since_epoch(),
            std::chrono::seconds(1700000000) + std::chrono::nanoseconds(123456789));

  auto dir = file_metadata(root_ / "dir");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_directory);
  // The existence test looks through links: a dangling one counts as missing.
  auto link = file_metadata(root_ / "link");
  ASSERT_TRUE(link);
  // Metadata asked for through a link describes the link's target folder.
  EXPECT_TRUE(link->is_directory);
  fs::create_symlink(root_ / "absent", root_ / "dangling");
  // The dangling link fails with the same text as the path it points to.
  EXPECT_EQ(file_metadata(root_ / "dangling").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(file_metadata(root_ / "absent").error(), "No such file or directory (os error 2)");
}

TEST_F(FilesTest, ReplaceAtomicWritesThroughALink) {
  make_file("real.json", "old");
  // The link's target here is an absolute path, unlike the relative targets in ReplaceOutcome.
  fs::create_symlink(root_ / "real.json", root_ / "config.json");
  ASSERT_TRUE(file_replace_atomic(root_ / "config.json", "new"));
  // The writer writes to the link's target rather than turning the link into a regular file.
  EXPECT_TRUE(fs::is_symlink(root_ / "config.json"));
  EXPECT_EQ(*file_read_text(root_ / "real.json"), "new");
}

TEST_F(FilesTest, DirListGivesEveryEntryWithItsMetadata) {
  make_file("a.mp4", "x");
  make_file("b \xE1\xBA\xA2nh.webm", "y");
  fs::create_directories(root_ / "sub");
  // This entry gives a case where dir_list and file_metadata differ: file_metadata fails on a
  // dangling link, while dir_list still lists it.
  fs::create_symlink(root_ / "missing-target", root_ / "dangling");
  auto entries = dir_list(root_);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    EXPECT_EQ(entry.path.parent_path(), root_);
    std::string name = entry.path.filename().string();
    names.push_back(name);
    EXPECT_EQ(entry.metadata.is_directory, name == "sub") << name;
    // Only the dangling entry has is_symlink set, so dir_list reports each entry itself instead of
    // following its link.
    EXPECT_EQ(entry.metadata.is_symlink, name == "dangling") << name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.mp4", "b \xE1\xBA\xA2nh.webm", "dangling", "sub"}));
  EXPECT_EQ(dir_list(root_ / "absent").error(), "No such file or directory (os error 2)");
  // A missing folder and a regular file passed as a folder both fail with their OS text.
  EXPECT_EQ(dir_list(root_ / "a.mp4").error(), "Not a directory (os error 20)");
}

TEST_F(FilesTest, RenameReplacesAnExistingTarget) {
  fs::path from = make_file("yt-dlp.tmp", "new");
  fs::path to = make_file("yt-dlp", "old");
  // Renaming onto an existing file replaces it.
  ASSERT_TRUE(file_rename(from, to));
  EXPECT_EQ(slurp(to), "new");
  EXPECT_FALSE(fs::exists(from));
  // A second rename fails because its source is already gone.
  EXPECT_EQ(file_rename(from, to).error(), "No such file or directory (os error 2)");
}

TEST_F(FilesTest, DeleteRemovesAFile) {
  fs::path file = make_file("yt-dlp.bak", "x");
  ASSERT_TRUE(file_delete(file));
  EXPECT_FALSE(fs::exists(file));
  // Deleting a file that is already gone is an error, not a silent success.
  EXPECT_EQ(file_delete(file).error(), "No such file or directory (os error 2)");
}

TEST_F(FilesTest, CopyKeepsBytesAndPermissionsSoAProgramStaysRunnable) {
  // The existing target is longer than the script and not executable, so the copy must both cut it
  // to the source's length and take the source's mode.
  fs::path from = test::write_script(root_ / "bin" / "yt-dlp", "#!/bin/sh\necho 2023.03.04\n");
  fs::create_directories(root_ / "tools");
  fs::path to = make_file("tools/yt-dlp", "an older, longer and not executable content");
  ASSERT_TRUE(file_copy(from, to));
  EXPECT_EQ(slurp(to), slurp(from));
  EXPECT_EQ(mode_of(to), 0755u);
  // Running the copy proves that both its bytes and its execute bits arrived.
  auto ran = run_process_output(to, {"--version"});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->stdout_bytes, "2023.03.04\n");
}

TEST_F(FilesTest, CopyFailures) {
  fs::path file = make_file("ffmpeg", "binary");
  EXPECT_EQ(file_copy(root_ / "absent", root_ / "x").error(),
            "No such file or directory (os error 2)");
  // A missing destination folder is not created by the copy.
  EXPECT_EQ(file_copy(file, root_ / "nowhere" / "ffmpeg").error(),
            "No such file or directory (os error 2)");
  // Copying a file onto itself must not truncate it.
  EXPECT_EQ(file_copy(file, file).error(), "Invalid argument (os error 22)");
  // Copying the file onto itself left its content whole.
  EXPECT_EQ(slurp(file), "binary");
}

TEST_F(FilesTest, SetExecutableGivesMode0755) {
  fs::path file = make_file("yt-dlp.tmp", "#!/bin/sh\n");
  ::chmod(file.c_str(), 0600);
  // The mode becomes exactly 0755, with read and write for others added as well as execute, not
  // just execute bits added to 0600.
  ASSERT_TRUE(set_executable(file));
  EXPECT_EQ(mode_of(file), 0755u);
  EXPECT_EQ(set_executable(root_ / "absent").error(), "No such file or directory (os error 2)");
}

TEST(PathTextTest, ReplacesInvalidBytes) {
  // Valid UTF-8 in a path is passed through unchanged.
  EXPECT_EQ(path_text("/home/ng\xC6\xB0\xE1\xBB\x9Di/Downloads"),
            "/home/ng\xC6\xB0\xE1\xBB\x9Di/Downloads");
  // The invalid byte 0xFF is replaced with the UTF-8 bytes of U+FFFD, and the rest of the path is
  // kept.
  EXPECT_EQ(path_text("/tmp/bad\xFF"
                      "name"),
            "/tmp/bad\xEF\xBF\xBDname");
}

}  // namespace
}  // namespace vorin::platform
