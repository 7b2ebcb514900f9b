#pragma once

// Internal to the POSIX back end: the one place that starts child processes.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace vorin::platform::detail {

enum class ChildOutput { inherit, pipe, null };

struct StartedChild {
  pid_t pid = -1;
  int stdout_fd = -1;  // read ends, O_CLOEXEC; -1 unless ChildOutput::pipe
  int stderr_fd = -1;
};

// Starts `program` (a path, or a bare name searched on PATH like execvp) with stdin on
// /dev/null and every other descriptor closed. Fails with the errno of the start or the exec.
std::expected<StartedChild, int> start_child(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             ChildOutput output, bool own_process_group);

// waitpid without EINTR; the exit code, 128 + signal for a signalled child; errno on failure.
std::expected<int, int> wait_exit_code(pid_t pid);

// Waits for `pid` on a background thread so that it leaves no zombie, then calls `then`
// (when given) with its exit code on that thread.
void reap_in_background(pid_t pid, std::function<void(int exit_code)> then = {});

// The file execvp would run for a bare name (PATH, else "/bin:/usr/bin"); names holding a
// slash are taken as they are.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& program);

}  // namespace vorin::platform::detail
