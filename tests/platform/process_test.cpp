#include "platform/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn_posix.hpp"
#include "support/case_name.hpp"
#include "support/fake_app.hpp"
#include "support/temp_folder.hpp"

namespace vorin::platform {
namespace {

using test::CaseName;
using test::PrintTo;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempFolder;
using test::write_script;

// Generous upper bounds that only keep a broken build from hanging; never speed goals.
constexpr auto kPatience = 20s;
const std::optional<std::chrono::milliseconds> kNoLimitAndPatience[] = {std::nullopt, kPatience};

std::vector<std::string> read_all_lines(LineReader& reader) {
  std::vector<std::string> lines;
  while (true) {
    ReadResult result = reader.read_line(kPatience);
    if (result.status != ReadStatus::line) {
      EXPECT_EQ(result.status, ReadStatus::end) << result.error;
      return lines;
    }
    lines.push_back(result.line);
  }
}

struct RunCase {
  const char* name;
  std::string script;
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class RunProcessOutput : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunProcessOutput, ReportsExitCodeAndBothStreams) {
  TempFolder dir;
  const RunCase& c = GetParam();
  auto program = write_script(dir.path() / "tool", "#!/bin/sh\n" + c.script);
  // A limit that is not reached changes nothing.
  for (auto limit : kNoLimitAndPatience) {
    auto result = run_process_output(program, c.args, limit);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, c.exit_code);
    EXPECT_EQ(result->stdout_bytes, c.out);
    EXPECT_EQ(result->stderr_bytes, c.err);
    EXPECT_FALSE(result->timed_out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Process, RunProcessOutput,
    ::testing::Values(
        RunCase{"success", "printf 'out\\n'; printf 'err' >&2\n", {}, 0, "out\n", "err"},
        RunCase{"exit_code", "printf 'x'; exit 3\n", {}, 3, "x", ""},
        RunCase{"exit_255", "exit 255\n", {}, 255, "", ""},
        RunCase{"signalled_kill", "kill -KILL $$\n", {}, 128 + SIGKILL, "", ""},
        RunCase{"signalled_term", "kill -TERM $$\n", {}, 128 + SIGTERM, "", ""},
        // Each argument arrives whole: no shell sits between us and the program.
        RunCase{"arguments_verbatim",
                "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n",
                {"a b", "", "$HOME", "'\"; echo no", "\xC3\xA9"},
                0,
                "[a b][][$HOME]['\"; echo no][\xC3\xA9]",
                ""},
        RunCase{"stdin_is_null", "readlink /proc/self/fd/0; cat\n", {}, 0, "/dev/null\n", ""}),
    CaseName());

TEST(RunProcessOutputTest, DrainsLargeOutputOnBothStreamsWithoutDeadlock) {
  TempFolder dir;
  // Far more than a pipe holds, on both streams in turn: reading one stream to its end before
  // the other would block the child forever.
  auto program = write_script(dir.path() / "loud",
                              "#!/bin/sh\n"
                              "head -c 1000000 /dev/zero | tr '\\0' e >&2\n"
                              "head -c 3000000 /dev/zero | tr '\\0' o\n"
                              "head -c 1000000 /dev/zero | tr '\\0' e >&2\n");
  auto result = run_process_output(program, {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->stdout_bytes, std::string(3000000, 'o'));
  EXPECT_EQ(result->stderr_bytes, std::string(2000000, 'e'));
}

TEST(RunProcessOutputTest, KeepsTheFirstBytesOfEachStreamUpToItsBoundAndReadsOn) {
  TempFolder dir;
  // Far more than the bound and than a pipe holds, on both streams: the program ends only if
  // what is not kept is still read.
  auto program = write_script(dir.path() / "loud",
                              "#!/bin/sh\n"
                              "seq 1 200000\n"
                              "seq 1 200000 >&2\n"
                              "exit 3\n");
  std::string numbers;
  for (int i = 1; numbers.size() < 1000; ++i) numbers += fmt::format("{}\n", i);
  auto result = run_process_output(program, {}, kPatience, 1000);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->stdout_bytes, numbers.substr(0, 1000));
  EXPECT_EQ(result->stderr_bytes, numbers.substr(0, 1000));
}

TEST(RunProcessOutputTest, AProgramThatFloodsForEverIsStoppedAtItsLimitWithinItsBound) {
  TempFolder dir;
  auto program = write_script(dir.path() / "flood", "#!/bin/sh\nyes out &\nexec yes err >&2\n");
  auto result = run_process_output(program, {}, 300ms, 4096);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->timed_out);
  EXPECT_LE(result->stdout_bytes.size(), 4096u);
  EXPECT_LE(result->stderr_bytes.size(), 4096u);
}

// True while `pid` runs (a zombie has ended).
bool running(const std::string& pid) {
  std::ifstream stat(fs::path("/proc") / pid / "stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto state = line.rfind(')');
  return state != std::string::npos && line.size() > state + 2 && line[state + 2] != 'Z';
}

// A script that starts `sleep 300` in the background, noting its pid, then runs `rest`.
fs::path with_sleeping_child(const fs::path& dir, const std::string& rest) {
  return write_script(dir / "parent", fmt::format("#!/bin/sh\nsleep 300 &\necho $! > '{}'\n{}\n",
                                                  (dir / "child.pid").native(), rest));
}

std::string child_pid(const fs::path& dir) {
  std::string pid;
  std::ifstream(dir / "child.pid") >> pid;
  return pid;
}

TEST(RunProcessOutputTest, TimeLimitKillsTheWholeProcessGroup) {
  TempFolder dir;
  // Its group, noted once the child runs and "started" is out; then it waits for ever. The limit
  // leaves the script seconds for that, so it strikes while the script waits.
  const fs::path group_file = dir.path() / "group";
  auto program = with_sleeping_child(
      dir.path(), fmt::format("echo started\necho $$ > '{}'\nwait", group_file.native()));
  auto result = run_process_output(program, {}, 3s);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->exit_code, 128 + SIGKILL);
  std::string group;
  std::ifstream(group_file) >> group;
  ASSERT_FALSE(group.empty()) << "the script had not got to its wait";
  EXPECT_EQ(result->stdout_bytes, "started\n");
  // Nothing of the group is left, the child in the background included.
  EXPECT_TRUE(test::process_group_ends(std::stoi(group), kPatience));
}

TEST(RunProcessOutputTest, EndsWithTheProgramThoughAChildItLeftHoldsTheOutput) {
  TempFolder dir;
  auto program = with_sleeping_child(dir.path(), "echo done; echo warned >&2; exit 4");
  for (auto limit : kNoLimitAndPatience) {
    auto result = run_process_output(program, {}, limit);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->exit_code, 4);
    EXPECT_EQ(result->stdout_bytes, "done\n");
    EXPECT_EQ(result->stderr_bytes, "warned\n");
    // The call came back while the child still runs, and left it running.
    const std::string pid = child_pid(dir.path());
    EXPECT_TRUE(running(pid));
    ::kill(std::stoi(pid), SIGKILL);
  }
}

struct StartFailureCase {
  const char* name;
  std::string program;  // relative to the temp folder when it holds a '/'
  std::string error;
};

void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class StartFailure : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailure, IsReportedAsOsErrorText) {
  TempFolder dir;
  std::ofstream(dir.path() / "not-executable") << "#!/bin/sh\nexit 0\n";
  fs::create_directories(dir.path() / "folder");
  const auto& c = GetParam();
  fs::path program =
      c.program.find('/') == std::string::npos ? fs::path(c.program) : dir.path() / c.program;
  auto ran = run_process_output(program, {});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), c.error);
  auto spawned = spawn_process(program, {});
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Process, StartFailure,
    ::testing::Values(
        StartFailureCase{"missing_path", "./missing", "No such file or directory (os error 2)"},
        StartFailureCase{"missing_on_path", "vorin-no-such-program-here",
                         "No such file or directory (os error 2)"},
        StartFailureCase{"not_executable", "./not-executable", "Permission denied (os error 13)"},
        StartFailureCase{"folder", "./folder", "Permission denied (os error 13)"}),
    CaseName());

// A child that the system reaps itself cannot be waited for: that is an error, not an exit code.
TEST(RunProcessOutputTest, AChildThatCannotBeWaitedForIsAnError) {
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &saved);
  auto result = run_process_output("/bin/true", {});
  ::sigaction(SIGCHLD, &saved, nullptr);
  ASSERT_FALSE(result) << "exit code " << result->exit_code;
  EXPECT_EQ(result.error(), "No child processes (os error 10)");
}

TEST(RunProcessOutputTest, FindsBareNamesOnPath) {
  TempFolder dir;
  write_script(dir.path() / "vorin-fake-tool", "#!/bin/sh\nprintf 'found %s' \"$1\"\n");
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv(
      "PATH",
      fmt::format("{}:{}", (dir.path() / "nothing-here").native(), dir.path().native()).c_str(), 1);
  auto result = run_process_output("vorin-fake-tool", {"it"});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes, "found it");
}

TEST(RunProcessOutputTest, ChildDoesNotInheritOtherDescriptors) {
  TempFolder dir;
  // Opened without O_CLOEXEC on purpose, as a careless library might.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto program = write_script(dir.path() / "fds",
                              fmt::format("#!/bin/sh\n[ -e /proc/self/fd/{} ] && echo leaked\n"
                                          "exit 0\n",
                                          leaky));
  auto result = run_process_output(program, {});
  ::close(leaky);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes, "");
}

TEST(SpawnProcessTest, PipesBothStreamsAndAnswersTheExitCode) {
  TempFolder dir;
  auto program = write_script(dir.path() / "lines",
                              "#!/bin/sh\nprintf 'one\\ntwo\\n'\nprintf 'warn\\n' >&2\nexit 7\n");
  auto child = spawn_process(program, {});
  ASSERT_TRUE(child) << child.error();
  EXPECT_GT(detail::process_id(*child), 0);
  LineReader out(child->take_stdout());
  LineReader err(child->take_stderr());
  EXPECT_FALSE(child->take_stdout().is_open());
  EXPECT_EQ(read_all_lines(out), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(read_all_lines(err), (std::vector<std::string>{"warn"}));
  auto code = wait_process(*child);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 7);
  // Waiting again answers the same code; there is nothing left to kill.
  EXPECT_EQ(wait_process(*child), 7);
  EXPECT_TRUE(kill_process(*child));
}

TEST(SpawnProcessTest, KillEndsAChildThatWouldRunOn) {
  TempFolder dir;
  auto program = write_script(dir.path() / "forever", "#!/bin/sh\necho started\nexec sleep 300\n");
  auto child = spawn_process(program, {});
  ASSERT_TRUE(child) << child.error();
  LineReader out(child->take_stdout());
  ASSERT_EQ(out.read_line(kPatience).line, "started");
  ASSERT_TRUE(kill_process(*child));
  EXPECT_EQ(wait_process(*child), 128 + SIGKILL);
}

TEST(SpawnProcessTest, GroupKillEndsTheGrandchildrenToo) {
  TempFolder dir;
  // The grandchild holds the output pipe open: the stream only ends once it is dead as well.
  auto program =
      write_script(dir.path() / "parent", "#!/bin/sh\nsleep 300 &\necho started\nwait\n");
  auto child = spawn_process(program, {}, {.pipe_output = true, .own_process_group = true});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(::getpgid(detail::process_id(*child)), detail::process_id(*child));
  LineReader out(child->take_stdout());
  ASSERT_EQ(out.read_line(kPatience).line, "started");
  ASSERT_TRUE(kill_process(*child));
  EXPECT_EQ(wait_process(*child), 128 + SIGKILL);
  EXPECT_EQ(out.read_line(kPatience).status, ReadStatus::end);
}

// A fifo that every process of a tree holds open while it lives.
class TreeFifo {
 public:
  explicit TreeFifo(fs::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) == 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  }
  ~TreeFifo() {
    if (fd_ >= 0) ::close(fd_);
  }
  const fs::path& path() const { return path_; }
  // The pids that the tree wrote once all of it ran: its parent, which leads its group, and the
  // grandchild.
  std::vector<pid_t> pids() {
    std::string text;
    while (text.find('\n') == std::string::npos && wait(kPatience))
      if (!read_some(text)) break;
    std::istringstream in(text);
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
  // Whether every process of the tree has gone within `limit`.
  bool ends_within(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string ignored;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() < 0 || !wait(left)) return false;
      if (!read_some(ignored)) return true;
    }
  }

 private:
  bool wait(std::chrono::milliseconds limit) {
    pollfd watch{fd_, POLLIN, 0};
    return ::poll(&watch, 1, static_cast<int>(limit.count())) == 1;
  }
  // False at the end: no writer left.
  bool read_some(std::string& text) {
    char chunk[256];
    ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
    return got != 0;
  }
  fs::path path_;
  int fd_ = -1;
};

// As yt-dlp and the ffmpeg it runs: a parent and its child, both blocking and deaf to the
// requests to end; each holds the fifo of its first argument.
constexpr const char* kBlockingTree = R"(#!/bin/sh
trap '' TERM INT HUP
exec >/dev/null 2>&1 3>"$1"
sleep 300 &
echo "$$ $!" >&3
wait
)";

TEST(SpawnProcessTest, AKillOfTheProgramEndsItsGroupsButNotADetachedOne) {
  TempFolder dir;
  auto tree = write_script(dir.path() / "tree", kBlockingTree);
  TreeFifo guarded(dir.path() / "guarded");
  TreeFifo detached(dir.path() / "detached");
  auto program = spawn_process(VORIN_END_WITH_PROGRAM_HELPER,
                               {tree.native(), guarded.path().native(), detached.path().native()},
                               {.pipe_output = false});
  ASSERT_TRUE(program) << program.error();
  const std::vector<pid_t> guarded_pids = guarded.pids();
  ASSERT_EQ(guarded_pids.size(), 2u);
  // Started second: the program has its guarded child by now.
  const std::vector<pid_t> lasting = detached.pids();
  ASSERT_EQ(lasting.size(), 2u);

  ASSERT_TRUE(kill_process(*program));
  EXPECT_EQ(wait_process(*program), 128 + SIGKILL);
  // Parent and grandchild alike, though both ignore every polite request.
  const bool ended = guarded.ends_within(2000ms);
  EXPECT_TRUE(ended);
  if (!ended) ::kill(-guarded_pids[0], SIGKILL);
  // The watchdog has done its work by now; a detached child is meant to outlive the program.
  for (pid_t pid : lasting) EXPECT_EQ(::kill(pid, 0), 0) << pid;
  ::kill(-lasting[0], SIGKILL);
  EXPECT_TRUE(detached.ends_within(kPatience));
}

TEST(SpawnProcessTest, DetachedChildHasNoPidAndLeavesNoZombie) {
  TempFolder dir;
  fs::path pid_file = dir.path() / "pid";
  auto program = write_script(
      dir.path() / "quick",
      fmt::format("#!/bin/sh\necho $$ > '{0}.tmp'; mv '{0}.tmp' '{0}'\n", pid_file.native()));
  auto child = spawn_process(program, {}, {.pipe_output = false, .detached = true});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(detail::process_id(*child), -1);
  EXPECT_EQ(wait_process(*child).error(), "No child processes (os error 10)");
  EXPECT_EQ(kill_process(*child).error(), "No such process (os error 3)");

  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fs::exists(pid_file));
  std::string pid;
  std::ifstream(pid_file) >> pid;
  // Once reaped, the process leaves /proc; an unreaped zombie would stay there for good.
  fs::path entry = fs::path("/proc") / pid;
  while (fs::exists(entry) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(fs::exists(entry));
}

// ---- LineReader ----

struct TestPipe {
  TestPipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~TestPipe() { close_write(); }
  void write(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t count = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      ASSERT_GT(count, 0);
      done += static_cast<std::size_t>(count);
    }
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

struct LineCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class LineReaderLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReaderLines, SplitsAtLineFeeds) {
  const auto& c = GetParam();
  TestPipe pipe;
  // A writer thread, since some inputs are larger than the pipe holds.
  std::thread writer([&] {
    pipe.write(c.input);
    pipe.close_write();
  });
  LineReader reader(detail::adopt_pipe(pipe.fds[0]));
  std::vector<std::string> lines;
  while (true) {
    ReadResult result = reader.read_line();
    if (result.status != ReadStatus::line) {
      EXPECT_EQ(result.status, ReadStatus::end) << result.error;
      break;
    }
    lines.push_back(result.line);
  }
  writer.join();
  EXPECT_EQ(lines, c.lines);
  // The end stays the end.
  EXPECT_EQ(reader.read_line().status, ReadStatus::end);
}

INSTANTIATE_TEST_SUITE_P(
    Process, LineReaderLines,
    ::testing::Values(
        LineCase{"empty_stream", "", {}}, LineCase{"two_lines", "a\nb\n", {"a", "b"}},
        LineCase{"crlf_keeps_cr", "a\r\nb\r\n", {"a\r", "b\r"}},
        LineCase{"no_trailing_newline", "a\ntail", {"a", "tail"}},
        LineCase{"empty_lines", "\n\n", {"", ""}},
        LineCase{"invalid_utf8_passes", "\xFF\xFE\n", {"\xFF\xFE"}},
        LineCase{"longer_than_buffer",
                 std::string(20000, 'x') + "\n" + std::string(8192, 'y') + "\nz",
                 {std::string(20000, 'x'), std::string(8192, 'y'), "z"}},
        LineCase{"many_lines_per_read", std::string(30000, '\n'),
                 std::vector<std::string>(30000, "")},
        LineCase{"huge_unterminated", std::string(200000, 'q'), {std::string(200000, 'q')}},
        // A line longer than the bound is cut there; the rest of it, up to its '\n', is dropped.
        LineCase{"longest_whole_line",
                 std::string(kMaxLineBytes, 'y') + "\nz\n",
                 {std::string(kMaxLineBytes, 'y'), "z"}},
        LineCase{"cut_at_the_bound",
                 std::string(kMaxLineBytes + 1, 'x') + "\r\nnext\n",
                 {std::string(kMaxLineBytes, 'x'), "next"}},
        LineCase{"cut_then_the_end",
                 "a\n" + std::string(3 * kMaxLineBytes + 7, 'w'),
                 {"a", std::string(kMaxLineBytes, 'w')}},
        LineCase{
            "two_cut_lines",
            std::string(kMaxLineBytes + 9, 'p') + "\n" + std::string(2 * kMaxLineBytes, 'q') + "\n",
            {std::string(kMaxLineBytes, 'p'), std::string(kMaxLineBytes, 'q')}}),
    CaseName());

TEST(LineReaderTest, TimeoutKeepsThePartialLine) {
  TestPipe pipe;
  LineReader reader(detail::adopt_pipe(pipe.fds[0]));
  EXPECT_EQ(reader.read_line(0ms).status, ReadStatus::timeout);
  pipe.write("par");
  ReadResult first = reader.read_line(20ms);
  EXPECT_EQ(first.status, ReadStatus::timeout);
  EXPECT_EQ(first.line, "");
  pipe.write("tial\nnext\nrest");
  ReadResult second = reader.read_line(kPatience);
  EXPECT_EQ(second.status, ReadStatus::line);
  EXPECT_EQ(second.line, "partial");
  EXPECT_EQ(reader.read_line(0ms).line, "next");
  EXPECT_EQ(reader.read_line(0ms).status, ReadStatus::timeout);
  pipe.close_write();
  EXPECT_EQ(reader.read_line(kPatience).line, "rest");
  EXPECT_EQ(reader.read_line(kPatience).status, ReadStatus::end);
}

TEST(LineReaderTest, ReadFailureCarriesTheOsErrorText) {
  LineReader reader(detail::adopt_pipe(-1));
  ReadResult result = reader.read_line();
  EXPECT_EQ(result.status, ReadStatus::error);
  EXPECT_EQ(result.error, "Bad file descriptor (os error 9)");
  EXPECT_EQ(reader.read_line(10ms).status, ReadStatus::error);
}

}  // namespace
}  // namespace vorin::platform

namespace vorin::platform {
namespace {

// ---- WakeFlag and ChildMonitor ----

using Kind = ChildMonitor::Event::Kind;

struct Seen {
  std::vector<std::string> output;
  std::vector<std::string> errors;
};

// Hands every line to `seen` until the monitor tells something else, which it answers.
Kind collect(ChildMonitor& monitor, Seen& seen) {
  while (true) {
    auto event = monitor.next();
    if (event.kind != Kind::line) return event.kind;
    (event.stream == ChildStream::output ? seen.output : seen.errors).emplace_back(event.line);
  }
}

TEST(WakeFlagTest, StaysRaisedUntilLowered) {
  WakeFlag flag;
  EXPECT_FALSE(flag.is_raised());
  flag.raise();
  flag.raise();
  EXPECT_TRUE(flag.is_raised());
  flag.lower();
  EXPECT_FALSE(flag.is_raised());
  flag.lower();
  EXPECT_FALSE(flag.is_raised());
}

class ChildMonitorTest : public ::testing::Test {
 protected:
  // Starts a shell script in a group of its own and watches it.
  void watch(const std::string& body) {
    auto started = spawn_process(write_script(dir.path() / "child", "#!/bin/sh\n" + body), {},
                                 {.pipe_output = true, .own_process_group = true});
    ASSERT_TRUE(started) << started.error();
    child = std::move(*started);
    monitor = std::make_unique<ChildMonitor>(child, flag);
  }

  TempFolder dir;
  WakeFlag flag;
  ChildProcess child;
  std::unique_ptr<ChildMonitor> monitor;
  Seen seen;
};

TEST_F(ChildMonitorTest, GivesTheLinesOfBothStreamsThenTheEnd) {
  watch("printf 'o1\\no2\\n'\nprintf 'e1\\ne2' >&2\nprintf 'o3'\nexit 3\n");
  EXPECT_EQ(collect(*monitor, seen), Kind::ended);
  EXPECT_EQ(seen.output, (std::vector<std::string>{"o1", "o2", "o3"}));
  EXPECT_EQ(seen.errors, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(monitor->next().kind, Kind::ended);
  EXPECT_TRUE(monitor->take_open_streams().empty());
  EXPECT_EQ(wait_process(child), 3);
}

TEST_F(ChildMonitorTest, WaitsForAChildThatClosedBothStreams) {
  fs::path marker = dir.path() / "still-running";
  watch(fmt::format("echo first\nexec >&- 2>&-\nsleep 0.3\n: > '{}'\nexit 4\n", marker.native()));
  EXPECT_EQ(collect(*monitor, seen), Kind::ended);
  EXPECT_EQ(seen.output, std::vector<std::string>{"first"});
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(wait_process(child), 4);
}

TEST_F(ChildMonitorTest, EndsWithTheChildWhileAnotherProcessHoldsBothStreams) {
  fs::path go = dir.path() / "go";
  watch(
      fmt::format("(while [ ! -e '{0}' ]; do sleep 0.02; done; echo late; echo late-err >&2) &\n"
                  "echo last\nprintf 'tail' >&2\nexit 0\n",
                  go.native()));
  // The left process only writes once told to, so the end cannot be waiting for it.
  EXPECT_EQ(collect(*monitor, seen), Kind::ended);
  EXPECT_EQ(seen.output, std::vector<std::string>{"last"});
  EXPECT_TRUE(seen.errors.empty());
  EXPECT_EQ(wait_process(child), 0);

  auto open = monitor->take_open_streams();
  ASSERT_EQ(open.size(), 2u);
  std::ofstream(go.native()).put('x');
  EXPECT_EQ(open[0].stream, ChildStream::output);
  EXPECT_EQ(read_all_lines(*open[0].reader), std::vector<std::string>{"late"});
  EXPECT_EQ(open[1].stream, ChildStream::errors);
  // The piece the child left without a line end is completed by the later bytes.
  EXPECT_EQ(read_all_lines(*open[1].reader), std::vector<std::string>{"taillate-err"});
}

TEST_F(ChildMonitorTest, AForgottenFlagNoLongerCounts) {
  flag.raise();
  // The child runs until the flag has been told, and only counts while it runs.
  const fs::path go = dir.path() / "go";
  watch(fmt::format("while [ ! -e '{}' ]; do sleep 0.01; done\necho done\n", go.native()));
  EXPECT_EQ(monitor->next().kind, Kind::raised);
  monitor->forget_flag();
  std::ofstream(go.native()).put('x');
  EXPECT_EQ(collect(*monitor, seen), Kind::ended);
  EXPECT_EQ(seen.output, std::vector<std::string>{"done"});
  EXPECT_EQ(wait_process(child), 0);
}

TEST(ChildMonitorFlag, ARaisedFlagWakesEveryMonitorWatchingIt) {
  TempFolder dir;
  auto program = write_script(dir.path() / "silent", "#!/bin/sh\nexec sleep 300\n");
  WakeFlag flag;
  std::vector<ChildProcess> children;
  for (int i = 0; i < 2; ++i) {
    auto child = spawn_process(program, {}, {.pipe_output = true, .own_process_group = true});
    ASSERT_TRUE(child) << child.error();
    children.push_back(std::move(*child));
  }
  std::vector<std::thread> watchers;
  std::vector<Kind> told(children.size(), Kind::line);
  for (std::size_t i = 0; i < children.size(); ++i) {
    watchers.emplace_back([&, i] {
      ChildMonitor monitor(children[i], flag);
      told[i] = monitor.next().kind;
    });
  }
  std::this_thread::sleep_for(50ms);
  flag.raise();
  for (auto& watcher : watchers) watcher.join();
  for (std::size_t i = 0; i < children.size(); ++i) {
    EXPECT_EQ(told[i], Kind::raised);
    ASSERT_TRUE(kill_process(children[i]));
    EXPECT_EQ(wait_process(children[i]), 128 + SIGKILL);
  }
}

}  // namespace
}  // namespace vorin::platform
