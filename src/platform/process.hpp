#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorin::platform {

class Pipe;
struct SpawnOptions;
class ChildProcess;
namespace detail {
Pipe adopt_pipe(int descriptor);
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
// program's whole process group is killed. Fails with the os-error text when it cannot start.
std::expected<ProcessOutput, std::string> run_process_output(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

struct SpawnOptions {
  bool pipe_output = true;         // stdout and stderr as pipes, else inherited
  bool own_process_group = false;  // kill_process then ends the whole group
  bool detached = false;           // never waited for; reaped by the platform
};

// The read end of a pipe from a child; closed when it goes.
class Pipe {
 public:
  Pipe() = default;
  Pipe(Pipe&& other) noexcept;
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();

  bool is_open() const { return descriptor_ >= 0; }

 private:
  friend class ChildProcess;
  friend class LineReader;
  friend Pipe detail::adopt_pipe(int descriptor);
  explicit Pipe(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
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

std::expected<ChildProcess, std::string> spawn_process(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       SpawnOptions options = {});
// SIGKILL to the child, or to its group when it has its own.
std::expected<void, std::string> kill_process(const ChildProcess& child);
// Waits for the end; answers the exit code (128 + signal for a signalled child).
std::expected<int, std::string> wait_process(ChildProcess& child);

enum class ReadStatus { line, end, timeout, error };

struct ReadResult {
  ReadStatus status;
  // The bytes before '\n' (the '\n' dropped, a '\r' kept), or the last bytes at end.
  std::string line;
  std::string error;  // os-error text for ReadStatus::error
};

// Reads a pipe line by line through an 8192-byte buffer; a line has no length limit.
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
  ReadResult read_line_until(std::optional<std::chrono::steady_clock::time_point> deadline);

  Pipe pipe_;
  std::string pending_;
  std::size_t start_ = 0;    // pending_ before this offset was handed out already
  std::size_t scanned_ = 0;  // pending_ before this offset holds no '\n' after start_
  bool eof_ = false;
};

}  // namespace vorin::platform
