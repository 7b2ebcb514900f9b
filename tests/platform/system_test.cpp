/*
 * Tests two checks on programs and folders. is_program_for_this_machine gets the bytes of /bin/ls
 * and copies with one byte changed at the offsets named class, data and machine, and it must
 * accept only the unchanged bytes. folder_runs_programs must say yes for a plain temporary folder
 * and its parent, and no for a missing path and for a folder on a noexec mount, when such a mount
 * can be had.
 */
#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_app.hpp"
#include "support/noexec_folder.hpp"
#include "support/temp_folder.hpp"

namespace vorin::platform {
namespace {

TEST(IsProgramForThisMachine, ReadsWordSizeByteOrderAndMachine) {
  const std::string program = test::read_file("/bin/ls");
  ASSERT_TRUE(is_program_file(program));
  constexpr std::size_t kClass = 4, kData = 5, kMachine = 18;
  auto changed = [&](std::size_t at, int value) {
    std::string bytes = program;
    bytes[at] = static_cast<char>(value);
    return bytes;
  };
  // Picks a machine value the file cannot already hold: 62 when the byte at kMachine is 183, else
  // 183, so the other_machine copy always differs from /bin/ls.
  bool arm64 = static_cast<unsigned char>(program[kMachine]) == 183;
  struct Case {
    const char* label;
    std::string bytes;
    bool ours;
  };
  for (const auto& [label, bytes, ours] : {
           Case{"this_machine", program, true},
           Case{"other_machine", changed(kMachine, arm64 ? 62 : 183), false},
           Case{"32_bit", changed(kClass, 1), false},
           Case{"big_endian", changed(kData, 2), false},
           Case{"cut_before_the_machine", program.substr(0, kMachine + 1), false},
           Case{"not_a_program", "#!/bin/sh\n" + program.substr(10), false},
       })
    EXPECT_EQ(is_program_for_this_machine(bytes), ours) << label;
}

TEST(FolderRunsPrograms, NotOnANoexecMountNorWhereNothingIs) {
  test::TempFolder plain;
  EXPECT_TRUE(folder_runs_programs(plain.path()));
  EXPECT_FALSE(folder_runs_programs(plain.path() / "missing"));

  test::NoexecFolder noexec;
  // The noexec checks run only where NoexecFolder could mount one; otherwise the test is skipped
  // with its reason, and the plain-folder checks above still count.
  if (!noexec.unavailable().empty()) GTEST_SKIP() << "no noexec mount: " << noexec.unavailable();
  EXPECT_FALSE(folder_runs_programs(noexec.path()));
  EXPECT_TRUE(folder_runs_programs(noexec.path().parent_path()));
}

}  // namespace
}  // namespace vorin::platform
