/*
 * Tests how an update download becomes a program to run. installer_kind tells an ELF program from
 * a ZIP archive by its first bytes. executable_from_zip takes this machine's program out of an
 * archive within a size bound, and inflate_raw and crc32_of are checked on their own.
 * write_installer puts the bytes in an executable file, and discard_installer removes it. The ZIP
 * cases are built at run time with the zip tool from a copy of /bin/ls, so the expected program is
 * a real one for this machine, and TmpdirAt points TMPDIR at a test folder for the length of a
 * test.
 */
#include "services/update/self_update_installer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "services/http_client.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_folder.hpp"
#include "support/update_archives.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;
using test::for_other_machine;
using test::read_file;
using test::TempFolder;
using test::write_file;
using test::ZipEntrySpec;
using test::loopback::run_tool;

// Only the ELF signature and the ZIP local-header signature are recognised, and the bytes that
// follow the signature play no part in the answer.
TEST(InstallerKind, IsToldByTheFirstBytes) {
  EXPECT_EQ(installer_kind("\x7f"
                           "ELF\x02\x01"),
            InstallerKind::executable);
  EXPECT_EQ(installer_kind("PK\x03\x04rest"), InstallerKind::zip);
  // Each of these is refused: the empty text, a cut-off ELF signature, a shell script, and the
  // starts of other formats, one of which shares only the leading PK with a ZIP. The text with an
  // embedded zero byte is built with an explicit length of 4 so that the zero is kept.
  for (std::string other : {std::string(""),
                            std::string("\x7f"
                                        "EL"),
                            std::string("#!/bin/sh\n"), std::string("MZ\x90\x00", 4),
                            std::string("\xD0\xCF\x11\xE0"), std::string("PK\x05\x06")})
    EXPECT_FALSE(installer_kind(other)) << other;
}

// ZIP archives made by the zip program, stored and deflated.
class ZipInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    // /bin/ls is read as a real program built for this machine, and the assertion stops the
    // fixture where that file is not ELF.
    program = read_file("/bin/ls");
    ASSERT_TRUE(
        program.starts_with("\x7f"
                            "ELF"));
    // The readme is 5005 bytes, almost all one letter, so deflate shrinks it and the archive holds
    // a truly compressed entry that is not a program.
    write_file(folder.path() / "readme.txt", std::string(5000, 'r') + "notes");
    write_file(folder.path() / "installer", program);
    // An empty docs folder gives the archive a directory entry, which extraction has to pass over.
    fs::create_directories(folder.path() / "docs");
  }

  std::string zip(const std::vector<std::string>& options, const std::vector<std::string>& files) {
    // zip adds to an archive that already exists, so the old one is removed first and each call
    // gives an archive with only the named files.
    fs::remove(folder.path() / "out.zip");
    std::vector<std::string> argv = {"zip", "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("out.zip");
    argv.insert(argv.end(), files.begin(), files.end());
    // The tool runs inside the test folder, so the entry names are the bare file names.
    EXPECT_EQ(run_tool(argv, folder.path()), 0);
    return read_file(folder.path() / "out.zip");
  }

  TempFolder folder;
  std::string program;
};

TEST_F(ZipInstaller, GivesTheFirstProgramStoredOrDeflated) {
  // -0 stores entries uncompressed, while -1 and -9 deflate them at the fastest and the strongest
  // level. The program comes third, after the directory and the readme.
  for (const char* level : {"-0", "-1", "-9"}) {
    std::string archive = zip({level}, {"docs", "readme.txt", "installer"});
    ASSERT_EQ(installer_kind(archive), InstallerKind::zip);
    auto extracted = executable_from_zip(archive, kMaxProgramBody);
    // The level goes with the error, so a failure names the compression that broke it.
    ASSERT_TRUE(extracted) << level << ": " << extracted.error();
    EXPECT_TRUE(*extracted == program) << level;
  }
}

// With only a non-program entry, the result is the general invalid-installer text, not the message
// about this machine that the next test checks.
TEST_F(ZipInstaller, WithoutAProgramIsAnInvalidInstaller) {
  EXPECT_EQ(executable_from_zip(zip({"-9"}, {"readme.txt"}), kMaxProgramBody),
            std::unexpected(std::string(kInvalidInstallerText)));
}

// A copy of the program rewritten for another machine sits ahead of the real one, so taking the
// first ELF entry would give the wrong bytes.
TEST_F(ZipInstaller, ChoosesTheProgramForThisMachineWhereverItStands) {
  write_file(folder.path() / "installer-other", for_other_machine(program));
  auto extracted =
      executable_from_zip(zip({"-9"}, {"installer-other", "installer"}), kMaxProgramBody);
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_TRUE(*extracted == program);

  // An archive whose only program is for another machine gets its own message, unlike an archive
  // with no program at all.
  EXPECT_EQ(executable_from_zip(zip({"-9"}, {"readme.txt", "installer-other"}), kMaxProgramBody),
            std::unexpected(std::string("the update archive holds no program for this machine")));
}

// A program of 8 MiB: the ELF header of this machine's own, then zeros.
TEST_F(ZipInstaller, UnpacksNoMoreThanItsBound) {
  // 8 << 20 is 8388608. Each entry is the 64-byte head plus kSize - 64 more bytes, which makes
  // exactly kSize.
  constexpr std::size_t kSize = 8 << 20;
  std::string head = program.substr(0, 64);
  struct Case {
    const char* label;
    ZipEntrySpec entry;
    // The most bytes executable_from_zip may return: kSize itself passes, and kSize - 1 is refused
    // with a message naming 8388607.
    std::size_t bound;
    std::optional<std::string> error;  // none: the program comes out whole
  };
  // The format text is a runtime string, so fmt::runtime is needed to format it.
  const std::string over = "the program in the update archive is over {} bytes";
  for (const auto& [label, entry, bound, error] : {
           // The entries given false are the ones labelled stored, and the rest use the default
           // form of test::zip_archive, so both ways of unpacking meet the bound.
           Case{"at_the_bound", {"p", head, kSize - 64}, kSize, std::nullopt},
           Case{"stored_at_the_bound", {"p", head, kSize - 64, false}, kSize, std::nullopt},
           Case{"past_the_bound",
                {"p", head, kSize - 64},
                kSize - 1,
                fmt::format(fmt::runtime(over), kSize - 1)},
           Case{"stored_past_the_bound",
                {"p", head, kSize - 64, false},
                kSize - 1,
                fmt::format(fmt::runtime(over), kSize - 1)},
           // Its recorded size holds it, however much more its data would give.
           Case{"recorded_small_unpacks_large",
                {"p", head, kSize - 64, true, 1 << 20},
                kMaxProgramBody,
                "The update archive is damaged"},
       }) {
    // Each archive is built in memory rather than with the zip tool, so sizes and recorded sizes
    // can be set exactly. Under kMaxProgramBody the last case is refused as damaged, not as too
    // big, because its data gives more than the recorded 1 << 20 bytes.
    auto extracted = executable_from_zip(test::zip_archive({entry}), bound);
    // No expected error means the program must come out whole, at kSize bytes.
    if (!error) {
      ASSERT_TRUE(extracted) << label << ": " << extracted.error();
      EXPECT_EQ(extracted->size(), kSize) << label;
    } else {
      // The whole expected value is compared, so the exact message, bound included, is checked.
      EXPECT_EQ(extracted, std::unexpected(*error)) << label;
    }
  }
}

TEST_F(ZipInstaller, DamagedArchivesAreRefused) {
  std::string archive = zip({"-9"}, {"installer"});
  std::string flipped = archive;
  // XOR with 0x55 changes bits of one byte in the middle of a single-entry archive, which lands in
  // the compressed data, so only unpacking can notice it.
  flipped[flipped.size() / 2] ^= 0x55;  // inside the deflated data
  for (const std::string& damaged :
       {flipped, archive.substr(0, archive.size() / 2), archive.substr(0, archive.size() - 30)}) {
    auto extracted = executable_from_zip(damaged, kMaxProgramBody);
    ASSERT_FALSE(extracted);
    // Either message is accepted, because which check trips first depends on where the damage
    // falls.
    EXPECT_TRUE(extracted.error() == "The update archive is damaged" ||
                extracted.error() == kInvalidInstallerText)
        << extracted.error();
  }
}

TEST(Inflate, KeepsToItsLimitAndRefusesGarbage) {
  // A stored block ("hello") and a fixed-code block of the same text, each final.
  std::string stored(
      "\x01\x05\x00\xfa\xff"
      "hello",
      10);
  // The limit is the most bytes inflate_raw may produce: 5 lets the five-byte text through, and 4
  // refuses it rather than cutting it short.
  EXPECT_EQ(inflate_raw(stored, 5), "hello");
  EXPECT_FALSE(inflate_raw(stored, 4));
  std::string fixed("\xcb\x48\xcd\xc9\xc9\x07\x00", 7);
  EXPECT_EQ(inflate_raw(fixed, 100), "hello");
  // Bytes that are not a valid deflate stream, and an empty input, both give no result.
  EXPECT_FALSE(inflate_raw(std::string("\xff\xff\xff\xff", 4), 100));
  EXPECT_FALSE(inflate_raw("", 100));
}

TEST(Crc32, MatchesTheCheckValue) {
  // 0xCBF43926 is the standard CRC-32 check value for the nine digits, and the empty input gives
  // 0.
  EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_of(""), 0u);
}

// The temporary folder for the test's own, for as long as it lives.
class TmpdirAt {
 public:
  // Remembers the old TMPDIR, if there is one, before pointing it at folder. The third setenv
  // argument replaces an existing value.
  explicit TmpdirAt(const fs::path& folder) {
    if (const char* tmp = ::getenv("TMPDIR")) saved_ = tmp;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  // Puts the saved value back, or removes TMPDIR when there was none, so later tests see the
  // environment as it was.
  ~TmpdirAt() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Empty when TMPDIR was unset at construction.
  std::optional<std::string> saved_;
};

TEST(WriteInstaller, WritesAnExecutableFileOfItsOwn) {
  TempFolder tmp;
  TmpdirAt at(tmp.path());
  // The second argument is the data folder. Giving an error there means write_installer must make
  // do with TMPDIR alone.
  auto first = write_installer(
      "\x7f"
      "ELF one",
      std::unexpected(std::string("unknown path")));
  auto second = write_installer(
      "\x7f"
      "ELF two",
      std::unexpected(std::string("unknown path")));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // Two writes get different names, so one installer never overwrites another.
  EXPECT_NE(first->path, second->path);
  EXPECT_EQ(first->path.parent_path(), tmp.path());
  // No folder of its own is made when TMPDIR works.
  EXPECT_EQ(first->own_folder, std::nullopt);
  EXPECT_EQ(read_file(first->path),
            "\x7f"
            "ELF one");
  // Only the permission bits are compared: 0755 means executable by everyone and writable by the
  // owner.
  EXPECT_EQ(fs::status(first->path).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  discard_installer(*first);
  discard_installer(*second);
  // discard_installer removes each file, leaving the temporary folder as empty as it was before.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A TMPDIR that is not there: the installer goes to a folder of its own in the data folder,
// which goes with it.
TEST(WriteInstaller, WithoutATemporaryFolderUsesAFolderOfItsOwnInTheDataFolder) {
  TempFolder data;
  // TMPDIR names a folder that does not exist.
  TmpdirAt at(data.path() / "missing");
  // An unrelated folder in the data folder, which the discard must leave alone.
  fs::create_directories(data.path() / "logs");
  auto installer = write_installer(
      "\x7f"
      "ELF",
      data.path());
  ASSERT_TRUE(installer) << installer.error();
  ASSERT_TRUE(installer->own_folder);
  // The own folder is made directly in the data folder, and the installer file is made inside it.
  EXPECT_EQ(installer->own_folder->parent_path(), data.path());
  EXPECT_EQ(installer->path.parent_path(), *installer->own_folder);
  EXPECT_EQ(fs::status(installer->path).permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  discard_installer(*installer);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(data.path())) left.push_back(entry.path());
  // Only logs remains, so discard_installer removed the own folder together with the file.
  EXPECT_EQ(left, std::vector<fs::path>{data.path() / "logs"});

  // With TMPDIR missing and no data folder known, the error is a fixed prefix followed by the
  // reason from the data-folder result.
  EXPECT_EQ(write_installer("\x7f"
                            "ELF",
                            std::unexpected(std::string("unknown path"))),
            std::unexpected(std::string("Cannot write the installer: unknown path")));
}

}  // namespace
}  // namespace vorin
