#pragma once

// Internal to the POSIX back end of processes (the sources beside it that implement
// process.hpp, and reveal_posix.cpp): the one place that starts child processes, and what those
// sources share about a child's start and end.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd_posix.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace vorin::platform::detail {

// ---- the start of a child ----

enum class ChildOutput { inherit, pipe, null };

struct StartedChild {
  pid_t pid = -1;
  UniqueFd stdout_fd;  // read ends, O_CLOEXEC; none unless ChildOutput::pipe
  UniqueFd stderr_fd;
};

enum class ChildGroup {
  shared,       // the program's own process group
  own,          // a group of its own, which may outlive the program
  own_guarded,  // a group of its own that is killed once the program has ended (guard_group)
};

// Starts `program` (a path, or a bare name searched on PATH like execvp) with stdin on
// /dev/null and every other descriptor closed. Fails with the errno of the start or the exec.
[[nodiscard]] std::expected<StartedChild, int> start_child(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           ChildOutput output, ChildGroup group);

// The file execvp would run for a bare name (PATH, else "/bin:/usr/bin"); names holding a
// slash are taken as they are.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& program);

// ---- the end of a child ----

// waitpid without EINTR; the exit code, 128 + signal for a signalled child; errno on failure.
[[nodiscard]] std::expected<int, int> wait_exit_code(pid_t pid);

// Waits for `pid` on a background thread that nothing joins, so that it leaves no zombie, then
// calls `then` (when given) with its exit code on that thread. `then` may run long after its
// caller has returned, so it holds what it uses by value.
void reap_in_background(pid_t pid, std::function<void(int exit_code)> then = {});

// A descriptor that turns readable once `pid` has ended (a pidfd); none where the kernel has none.
UniqueFd open_exit_watch(pid_t pid);

// ---- groups that end with the program ----

// Has the process group `group` killed once the program has ended, however it ends (a kill -9
// included), while a process of the group may still live: a watchdog process, started on first
// use, kills every guarded group when the program has gone. Best effort: nothing is guarded
// while no watchdog can be had.
void guard_group(pid_t group);
// Starts the watchdog ahead of a child, so that guarding the child takes only a message.
void prepare_group_guard();
// Stops guarding the groups that hold no process any more, before their numbers can be reused.
void forget_ended_groups();

}  // namespace vorin::platform::detail
