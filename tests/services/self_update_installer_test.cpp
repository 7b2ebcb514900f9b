#include "services/update/self_update_installer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/http_test_server.hpp"
#include "support/temp_folder.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempFolder;
using test::write_file;
using test::loopback::run_tool;

TEST(InstallerKind, IsToldByTheFirstBytes) {
  EXPECT_EQ(installer_kind("\x7f"
                           "ELF\x02\x01"),
            InstallerKind::executable);
  EXPECT_EQ(installer_kind("PK\x03\x04rest"), InstallerKind::zip);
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
    program = read_file("/bin/ls");
    ASSERT_TRUE(
        program.starts_with("\x7f"
                            "ELF"));
    write_file(folder.path() / "readme.txt", std::string(5000, 'r') + "notes");
    write_file(folder.path() / "installer", program);
    fs::create_directories(folder.path() / "docs");
  }

  std::string zip(const std::vector<std::string>& options, const std::vector<std::string>& files) {
    fs::remove(folder.path() / "out.zip");
    std::vector<std::string> argv = {"zip", "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("out.zip");
    argv.insert(argv.end(), files.begin(), files.end());
    EXPECT_EQ(run_tool(argv, folder.path()), 0);
    return read_file(folder.path() / "out.zip");
  }

  TempFolder folder;
  std::string program;
};

TEST_F(ZipInstaller, GivesTheFirstProgramStoredOrDeflated) {
  for (const char* level : {"-0", "-1", "-9"}) {
    std::string archive = zip({level}, {"docs", "readme.txt", "installer"});
    ASSERT_EQ(installer_kind(archive), InstallerKind::zip);
    auto extracted = executable_from_zip(archive);
    ASSERT_TRUE(extracted) << level << ": " << extracted.error();
    EXPECT_TRUE(*extracted == program) << level;
  }
}

TEST_F(ZipInstaller, WithoutAProgramIsAnInvalidInstaller) {
  EXPECT_EQ(executable_from_zip(zip({"-9"}, {"readme.txt"})),
            std::unexpected(std::string(kInvalidInstallerText)));
}

TEST_F(ZipInstaller, DamagedArchivesAreRefused) {
  std::string archive = zip({"-9"}, {"installer"});
  std::string flipped = archive;
  flipped[flipped.size() / 2] ^= 0x55;  // inside the deflated data
  for (const std::string& damaged :
       {flipped, archive.substr(0, archive.size() / 2), archive.substr(0, archive.size() - 30)}) {
    auto extracted = executable_from_zip(damaged);
    ASSERT_FALSE(extracted);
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
  EXPECT_EQ(inflate_raw(stored, 5), "hello");
  EXPECT_FALSE(inflate_raw(stored, 4));
  std::string fixed("\xcb\x48\xcd\xc9\xc9\x07\x00", 7);
  EXPECT_EQ(inflate_raw(fixed, 100), "hello");
  EXPECT_FALSE(inflate_raw(std::string("\xff\xff\xff\xff", 4), 100));
  EXPECT_FALSE(inflate_raw("", 100));
}

TEST(Crc32, MatchesTheCheckValue) {
  EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_of(""), 0u);
}

TEST(WriteInstaller, WritesAnExecutableFileOfItsOwn) {
  auto first = write_installer(
      "\x7f"
      "ELF one");
  auto second = write_installer(
      "\x7f"
      "ELF two");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read_file(*first),
            "\x7f"
            "ELF one");
  EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  fs::remove(*first);
  fs::remove(*second);
}

}  // namespace
}  // namespace vorin
