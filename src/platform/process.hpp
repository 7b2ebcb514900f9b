#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"

namespace vorin::platform {

class Pipe;
struct SpawnOptions;
class ChildProcess;
namespace detail {
// Owns an open read descriptor as a Pipe (-1 gives one that fails every read).
Pipe adopt_pipe(int descriptor);
// The system's id of a started child; -1 for none.
int process_id(const ChildProcess& child);
}  // namespace detail

struct ProcessOutput {
  // The exit code; a child ended by a signal counts as not 0 (128 + signal).
  int exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
  // Stopped at its time limit (the exit code then says killed).
  bool timed_out = false;
};

// Runs `program` (a path, or a bare name looked up on PATH) with `args`; stdin is /dev/null,
// both output streams captured. Returns once the program has ended, with what it wrote by
// then: a child it left behind holding its output does not hold the call. At `time_limit` the
// program's whole process group is killed, and so it is when the application ends, however it
// ends. With `max_stream_bytes`, each stream keeps only its
// first bytes up to that count; the rest is still read, and dropped, so the program never
// waits on a full pipe. Fails with the os-error text when it cannot start.
[[nodiscard]] std::expected<ProcessOutput, std::string> run_process_output(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt,
    std::optional<std::size_t> max_stream_bytes = std::nullopt);

struct SpawnOptions {
  bool pipe_output = true;  // stdout and stderr as pipes, else inherited
  // kill_process then ends the whole group. Unless detached, the group is also killed once the
  // application has ended, however it ends (a kill -9 included), within moments.
  bool own_process_group = false;
  bool detached = false;  // never waited for; reaped by the platform; may outlive the application
};

// The read end of a pipe from a child; closed when it goes.
class Pipe {
 public:
  Pipe() = default;

  bool is_open() const { return descriptor_.valid(); }

 private:
  friend class ChildProcess;
  friend class LineReader;
  friend Pipe detail::adopt_pipe(int descriptor);
  explicit Pipe(int descriptor) : descriptor_(descriptor) {}
  detail::UniqueFd descriptor_;
};

// A started child. Owns its pipes until they are taken.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Hands a pipe over to the caller (for example to a reader thread); a closed one when none.
  Pipe take_stdout() { return std::move(stdout_); }
  Pipe take_stderr() { return std::move(stderr_); }
  bool has_stdout() const { return stdout_.is_open(); }
  bool has_stderr() const { return stderr_.is_open(); }

 private:
  friend std::expected<ChildProcess, std::string> spawn_process(const std::filesystem::path&,
                                                                const std::vector<std::string>&,
                                                                SpawnOptions);
  friend std::expected<int, std::string> wait_process(ChildProcess&);
  friend std::expected<void, std::string> kill_process(const ChildProcess&);
  friend int detail::process_id(const ChildProcess&);
  ChildProcess(int id, Pipe out, Pipe err, bool own_group)
      : id_(id), stdout_(std::move(out)), stderr_(std::move(err)), own_group_(own_group) {}

  int id_ = -1;  // the system's process id; -1 for none
  Pipe stdout_;
  Pipe stderr_;
  bool own_group_ = false;
  bool reaped_ = false;
  int exit_code_ = 0;  // kept once reaped, so a second wait answers the same code
};

[[nodiscard]] std::expected<ChildProcess, std::string> spawn_process(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    SpawnOptions options = {});
// Starts now what ends the children's groups once the application has gone (the watchdog process
// of SpawnOptions::own_process_group); the first such child starts it otherwise. Called first
// thing, while the application is still small, it costs next to no memory.
void prepare_child_guard();
// A file name that a child can open to write into its own standard output.
std::string own_stdout_path();

// SIGKILL to the child, or to its group when it has its own.
[[nodiscard]] std::expected<void, std::string> kill_process(const ChildProcess& child);
// Waits for the end; answers the exit code (128 + signal for a signalled child).
[[nodiscard]] std::expected<int, std::string> wait_process(ChildProcess& child);

enum class ReadStatus { line, end, timeout, error };

struct ReadResult {
  ReadStatus status;
  // The bytes before '\n' (the '\n' dropped, a '\r' kept), or the last bytes at end.
  std::string line;
  std::string error;  // os-error text for ReadStatus::error
};

// The longest line a LineReader hands out: a longer one is cut here and the rest of it, up to
// the next '\n', is dropped, so what a child prints never holds more memory than this.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

// Reads a pipe line by line, 8192 bytes per read (a ChildMonitor reads its own in larger ones).
class LineReader {
 public:
  explicit LineReader(Pipe pipe);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Blocks until a whole line, the end of the stream or an error.
  ReadResult read_line();
  // As read_line, but gives up after `timeout` with ReadStatus::timeout; a partial line is kept
  // for the next call.
  ReadResult read_line(std::chrono::milliseconds timeout);

 private:
  friend class ChildMonitor;
  ReadResult read_line_until(std::optional<std::chrono::steady_clock::time_point> deadline);
  // The next line already read (a whole one, a cut one, or the last bytes at the end), as a
  // view of the buffer that holds until the next fill.
  std::optional<std::string_view> buffered_line();
  // One read of at most `limit` bytes: the count, 0 at the end of the stream (`eof_` set), or
  // less than 0 on a read failure (`error_` set).
  std::ptrdiff_t fill(std::size_t limit);
  // Ended, and every line handed out.
  bool finished() const { return eof_ && start_ >= pending_.size(); }
  int descriptor() const { return pipe_.descriptor_.get(); }

  Pipe pipe_;
  std::string pending_;
  std::size_t start_ = 0;    // pending_ before this offset was handed out already
  std::size_t scanned_ = 0;  // pending_ before this offset holds no '\n' after start_
  bool eof_ = false;
  bool dropping_ = false;  // the rest of a cut line is being skipped
  std::string error_;
};

// A flag that any thread may raise and that wakes every ChildMonitor watching it at once. It
// stays raised until it is lowered.
class WakeFlag {
 public:
  WakeFlag();
  WakeFlag(const WakeFlag&) = delete;
  WakeFlag& operator=(const WakeFlag&) = delete;

  void raise();
  void lower();
  bool is_raised() const { return raised_.load(); }

 private:
  friend class ChildMonitor;
  std::mutex mutex_;  // keeps the flag and its wake-up in step
  std::atomic<bool> raised_{false};
  detail::UniqueFd descriptor_;  // readable exactly while raised; none when none could be made
};

enum class ChildStream { output, errors };

// Follows a started child: the lines of both its output streams, its end and a wake flag, all
// waited for at once on the calling thread.
class ChildMonitor {
 public:
  struct Event {
    enum class Kind { line, raised, ended } kind;
    ChildStream stream = ChildStream::output;  // of a line
    std::string_view line;                     // as LineReader gives it; valid until next()
  };
  // A stream that is still open after the child has ended: another process holds it.
  struct OpenStream {
    ChildStream stream;
    std::unique_ptr<LineReader> reader;
  };

  // Takes both pipes of `child`; the child and the flag must outlive the monitor.
  ChildMonitor(ChildProcess& child, const WakeFlag& flag);
  ChildMonitor(const ChildMonitor&) = delete;
  ChildMonitor& operator=(const ChildMonitor&) = delete;

  // Blocks until there is something to tell. `raised` comes first, whenever the flag is up while
  // the child runs; once the child has ended, the flag no longer counts: the lines it wrote
  // follow, then `ended` (again on every later call). A read failure ends that stream.
  Event next();
  // From now on the flag is not looked at.
  void forget_flag() { flag_ = nullptr; }
  // After `ended`: the streams that are still open, with what they hold beyond the child's lines.
  std::vector<OpenStream> take_open_streams();

 private:
  void notice_end();
  bool ended_on_its_own() const;

  ChildProcess& child_;
  const WakeFlag* flag_;
  std::unique_ptr<LineReader> output_;
  std::unique_ptr<LineReader> errors_;
  // Readable once the child has ended; none when none could be had.
  detail::UniqueFd process_descriptor_;
  bool ended_ = false;
  // Set after a read: until then the streams gather bytes unread.
  std::optional<std::chrono::steady_clock::time_point> gather_until_;
};

}  // namespace vorin::platform
