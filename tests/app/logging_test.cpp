/*
 * Tests the logging pieces: daily file names taken from the UTC date, and the line layout with its
 * fixed-width level and escaped control characters. It also covers reading a level from text the
 * way spdlog reads its level variable, the bounded LogLineQueue, pruning old files, and the
 * writer. Records go from the default spdlog logger into the queue, and the writer takes them in
 * batches and appends each line to the file named by its date. Tests call wait_for_log_writer
 * before reading files or reinstalling, so that pending lines have been written by then.
 */
#include "app/logging.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fake_app.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Clock = system_clock;

// Builds a UTC instant from calendar fields with sys_days, so no time zone is involved. For
// example, utc(2025, 1, 31, 7, 5, 9, 42) is 07:05:09.000042 UTC on 31 January 2025.
Clock::time_point utc(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0,
                      int us = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s} +
         microseconds{us};
}

TEST(LogLines, FileNamesFollowTheUtcDate) {
  // Fourteen hours ahead of UTC: the local date is a day later for most of these instants.
  const char* saved = std::getenv("TZ");
  // The value is copied now because the pointer from getenv may not stay valid once setenv changes
  // TZ.
  std::string saved_tz = saved != nullptr ? saved : "";
  ::setenv("TZ", "AHEAD-14", 1);
  ::tzset();
  // Locally this instant is already 13:59:59 on 1 February, yet the name keeps 31 January, the UTC
  // date.
  EXPECT_EQ(log_file_name(utc(2025, 1, 31, 23, 59, 59, 999999)), "app.log.2025-01-31");
  EXPECT_EQ(log_file_name(utc(2025, 1, 31, 12)), "app.log.2025-01-31");
  EXPECT_EQ(log_file_name(utc(2025, 2, 1)), "app.log.2025-02-01");
  // Locally this is 13:00 on 1 January 2025, but the name still carries the UTC year 2024.
  EXPECT_EQ(log_file_name(utc(2024, 12, 31, 23)), "app.log.2024-12-31");
  if (saved != nullptr) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(LogLines, LayoutHasTheTimeTheLevelInFiveAndTheMessage) {
  auto at = utc(2025, 1, 31, 7, 5, 9, 42);
  // The level is right-aligned in five characters, so INFO and WARN get two spaces after the Z and
  // ERROR and TRACE get one. Microseconds take six digits, so 42 prints as 000042.
  EXPECT_EQ(format_log_line(at, spdlog::level::info, "App starting"),
            "2025-01-31T07:05:09.000042Z  INFO App starting");
  EXPECT_EQ(format_log_line(at, spdlog::level::warn, "w"), "2025-01-31T07:05:09.000042Z  WARN w");
  EXPECT_EQ(format_log_line(at, spdlog::level::err, "e"), "2025-01-31T07:05:09.000042Z ERROR e");
  EXPECT_EQ(format_log_line(at, spdlog::level::trace, "t"), "2025-01-31T07:05:09.000042Z TRACE t");
}

// The message of a written line, its escapes undone.
std::string read_back(std::string_view line) {
  std::string text;
  // Undoes the escaping. A backslash followed by n, r or t gives the control character back. A
  // backslash followed by x and two hex digits, or u and four, is turned back into UTF-8. Any
  // other escaped character, such as the second half of a doubled backslash, stands for itself.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      text += line[i];
      continue;
    }
    char kind = line.at(++i);
    if (kind == 'x' || kind == 'u') {
      std::size_t digits = kind == 'x' ? 2 : 4;
      auto code =
          static_cast<char32_t>(std::stoul(std::string(line.substr(i + 1, digits)), nullptr, 16));
      i += digits;
      if (code < 0x80) {
        text += static_cast<char>(code);
      } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
      }
    } else {
      // After a doubled backslash this keeps a single backslash, so the n that follows it stays a
      // plain letter.
      text += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : kind;
    }
  }
  return text;
}

TEST(LogLines, ControlCharactersAreEscapedSoARecordStaysOneLine) {
  auto at = utc(2025, 1, 31, 7, 5, 9, 42);
  struct Case {
    std::string message;
    std::string written;
  };
  // The first case has a line feed followed by text shaped like a whole record. Once escaped, it
  // stays inside one line and cannot be read as a second record.
  const Case cases[] = {
      {"Download started: https://v.test/a\n2025-01-31T07:05:09.000042Z ERROR forged format=mp4",
       "Download started: https://v.test/a\\n2025-01-31T07:05:09.000042Z ERROR forged format=mp4"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f"},
      {"nel\xC2\x85 sep\xE2\x80\xA8 par\xE2\x80\xA9", "nel\\u0085 sep\\u2028 par\\u2029"},
      // Printable text, also beyond ASCII, stays as it is.
      {"Tiếng Việt \xC2\xA0 ok", "Tiếng Việt \xC2\xA0 ok"},
      // A backslash is doubled: a link holding "\n" is not a line feed, nor "\x07" a bell.
      {"https://v.test/a\\nb C:\\dl \\x07", "https://v.test/a\\\\nb C:\\\\dl \\\\x07"},
      {"\\\n\\", "\\\\\\n\\\\"},
  };
  const std::string prefix = "2025-01-31T07:05:09.000042Z  INFO ";
  for (const auto& c : cases) {
    std::string line = format_log_line(at, spdlog::level::info, c.message);
    EXPECT_EQ(line, prefix + c.written);
    // No carriage return or line feed may remain anywhere in the written line.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(read_back(line.substr(prefix.size())), c.message) << c.written;
  }
}

TEST(LogLines, LevelFilterText) {
  struct Case {
    const char* text;
    std::optional<spdlog::level::level_enum> level;
  };
  // A bare level applies to every logger, and name=level only counts when the name is zirk_vorin.
  // An invalid named directive falls back to a valid global one, as zirk_vorin=bogus,error shows.
  // A text that is unset, empty, or left with an invalid last directive gives nullopt, as
  // trace,bogus shows.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"nonsense", std::nullopt},
      {"debug", spdlog::level::debug},
      {"warn", spdlog::level::warn},
      {"other_module=trace", std::nullopt},
      {"zirk_vorin=error", spdlog::level::err},
      {"bogus,trace", spdlog::level::trace},
      // spdlog's own reading: trimmed, any case, the last directive for a name counts.
      {"DEBUG", spdlog::level::debug},
      {" warning\t", spdlog::level::warn},
      {"err", spdlog::level::err},
      {"off", spdlog::level::off},
      {"trace,bogus", std::nullopt},
      {",,info,", spdlog::level::info},
      // The application logger's own directive wins over the global one, in either order.
      {"zirk_vorin=debug,info", spdlog::level::debug},
      {"error, zirk_vorin = TRACE ", spdlog::level::trace},
      {"zirk_vorin=bogus,error", spdlog::level::err},
      {"zirk_vorin=warn=x", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(log_level_from_text(c.text), c.level) << (c.text ? c.text : "unset");
  // spdlog ignores a variable longer than 512 characters.
  EXPECT_EQ(log_level_from_text(("debug" + std::string(507, ' ')).c_str()), spdlog::level::debug);
  // "debug" plus 508 spaces is 513 characters, one past the 512 that spdlog reads, so the text is
  // ignored. The 507-space text just above is exactly 512 characters and still counts.
  EXPECT_EQ(log_level_from_text(("debug" + std::string(508, ' ')).c_str()), std::nullopt);
}

// A writer that has taken lines but not written them yet still counts them as waiting; once
// the queue is full, the new line is the one dropped.
TEST(LogQueue, DropsNewLinesWhileTheWriterIsBehind) {
  // The capacity kLogQueueLines counts lines pushed plus lines the writer has taken but not yet
  // marked as written.
  LogLineQueue queue;
  auto line = [](std::size_t n) { return LogLine{"app.log.2025-01-31", std::to_string(n)}; };
  ASSERT_TRUE(queue.try_push(line(0)));
  auto first = queue.take_batch();  // the writer is now busy with line 0
  ASSERT_EQ(first.size(), 1u);

  std::size_t accepted = 0;
  for (std::size_t n = 1; n < kLogQueueLines; ++n) accepted += queue.try_push(line(n)) ? 1 : 0;
  EXPECT_EQ(accepted, kLogQueueLines - 1);
  // This push is refused, and the line is lost rather than an older one being dropped.
  EXPECT_FALSE(queue.try_push(line(kLogQueueLines)));

  queue.batch_written();
  EXPECT_TRUE(queue.try_push(line(kLogQueueLines + 1)));
  auto rest = queue.take_batch();
  ASSERT_EQ(rest.size(), kLogQueueLines);
  EXPECT_EQ(rest.front().text, "1");
  EXPECT_EQ(rest[kLogQueueLines - 2].text, std::to_string(kLogQueueLines - 1));
  EXPECT_EQ(rest.back().text, std::to_string(kLogQueueLines + 1));
}

// Converts an instant to the whole seconds that the timespec given to utimensat needs.
std::time_t to_time_t(Clock::time_point time) { return Clock::to_time_t(time); }

class Pruning : public ::testing::Test {
 protected:
  // Creates a one-byte file under the app root and sets its modification time, converting the
  // instant to the filesystem clock with from_sys.
  fs::path make(const std::string& name, Clock::time_point modified) {
    fs::path path = app.root() / name;
    std::ofstream(path) << "x";
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(modified));
    return path;
  }
  test::FakeApp app;
};

TEST_F(Pruning, DeletesFilesStrictlyOlderThanSevenDaysWhateverTheirName) {
  auto now = utc(2025, 3, 10, 12);
  // A file exactly kLogRetention old is kept and one a microsecond older is removed, so only files
  // strictly older than the limit go.
  auto exactly = make("app.log.2025-03-03", now - kLogRetention);
  auto older = make("app.log.2025-03-02", now - kLogRetention - microseconds{1});
  // Names are not checked, so an old file that is not a log goes too.
  auto other = make("notes.txt", now - days{30});
  auto fresh = make("app.log.2025-03-10", now);
  fs::create_directories(app.root() / "old-folder");
  // Only the top level of the folder is pruned, so the nested file and its old folder both stay.
  auto inside = make("old-folder/app.log.2020-01-01", now - days{400});
  fs::last_write_time(app.root() / "old-folder",
                      fs::file_time_type::clock::from_sys(now - days{400}));
  // An old link to a fresh file: neither the link nor its target goes.
  fs::create_symlink(fresh, app.root() / "link");
  // UTIME_OMIT leaves the access time alone. AT_SYMLINK_NOFOLLOW dates the link itself 30 days
  // back and leaves its fresh target untouched.
  const timespec old_times[2] = {{0, UTIME_OMIT}, {to_time_t(now - days{30}), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (app.root() / "link").c_str(), old_times, AT_SYMLINK_NOFOLLOW),
            0);

  // Passing now explicitly makes the cut independent of the real clock.
  prune_log_files(app.root(), now);

  EXPECT_TRUE(fs::exists(exactly));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_TRUE(fs::is_symlink(app.root() / "link"));
}

TEST(LogWriter, LinesOfTheSameDayAreAppendedToOneFile) {
  test::FakeApp app;
  ASSERT_TRUE(install_logging(app.root()));
  auto first = utc(2030, 6, 1, 23, 59, 59);
  // Records carry explicit timestamps: 23:59:59 and two seconds later fall on different UTC days
  // and go to two files.
  spdlog::default_logger()->log(first, {}, spdlog::level::info, "before midnight");
  spdlog::default_logger()->log(first + seconds{2}, {}, spdlog::level::info, "after midnight");
  // This debug line is below the default level, so it appears in neither file.
  spdlog::debug("not at the default level");
  wait_for_log_writer();
  // A second install over the same folder appends to the existing day file without truncating it,
  // as day1 shows by holding both lines.
  ASSERT_TRUE(install_logging(app.root()));
  spdlog::default_logger()->log(first, {}, spdlog::level::warn, "second start");
  wait_for_log_writer();

  std::stringstream day1, day2;
  day1 << std::ifstream(app.root() / "app.log.2030-06-01").rdbuf();
  day2 << std::ifstream(app.root() / "app.log.2030-06-02").rdbuf();
  EXPECT_EQ(day1.str(),
            "2030-06-01T23:59:59.000000Z  INFO before midnight\n2030-06-01T23:59:59.000000Z  WARN "
            "second start\n");
  EXPECT_EQ(day2.str(), "2030-06-02T00:00:01.000000Z  INFO after midnight\n");
}

// Whatever stands at a day's name other than a file of its own (a pipe, a folder, a link to a
// device) is not written to and holds nothing up: that day's lines are dropped, the other days'
// are written.
TEST(LogWriter, ADayWhoseNameIsNoFileIsPassedOver) {
  test::FakeApp app;
  ASSERT_TRUE(install_logging(app.root()));
  const fs::path pipe = app.root() / "app.log.2030-06-02";
  test::make_fifo(pipe);
  fs::create_directories(app.root() / "app.log.2030-06-03");
  // A link to a device counts as no file of its own, just like the pipe and the folder.
  fs::create_symlink("/dev/null", app.root() / "app.log.2030-06-04");
  for (int day = 1; day <= 5; ++day)
    spdlog::default_logger()->log(utc(2030, 6, day, 12), {}, spdlog::level::info,
                                  fmt::format("day {}", day));
  // The writer's wait must return while the pipe sits at day 2's name, which shows the pipe
  // stalled nothing.
  EXPECT_TRUE(test::read_beside_fifo(pipe, [] {
    wait_for_log_writer();
    return true;
  }));

  EXPECT_EQ(test::read_file(app.root() / "app.log.2030-06-01"),
            "2030-06-01T12:00:00.000000Z  INFO day 1\n");
  EXPECT_EQ(test::read_file(app.root() / "app.log.2030-06-05"),
            "2030-06-05T12:00:00.000000Z  INFO day 5\n");
  // Each blocker is left as it was: still a pipe, an empty folder, and a link still pointing at
  // /dev/null.
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_TRUE(fs::is_empty(app.root() / "app.log.2030-06-03"));
  EXPECT_EQ(fs::read_symlink(app.root() / "app.log.2030-06-04"), "/dev/null");
}

}  // namespace
}  // namespace vorin
