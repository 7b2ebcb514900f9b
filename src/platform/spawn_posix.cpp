#include "platform/spawn_posix.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/process.hpp"

extern char** environ;

namespace vorin::platform {

namespace detail {

namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return attr_ok_ && actions_ok_; }
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;

 private:
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace

std::expected<StartedChild, int> start_child(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             ChildOutput output, ChildGroup group) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // Before this child's pipes exist: the watchdog, a fork, must not hold their write ends even
  // for a moment.
  if (group == ChildGroup::own_guarded) prepare_group_guard();
  SpawnSetup setup;
  if (!setup.ok()) return std::unexpected(ENOMEM);

  // The child starts with no blocked signals and SIGPIPE at its default, whatever the
  // application set for itself.
  sigset_t signals;
  sigemptyset(&signals);
  ::posix_spawnattr_setsigmask(&setup.attr_, &signals);
  sigaddset(&signals, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&setup.attr_, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group != ChildGroup::shared) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&setup.attr_, 0);
  }
  ::posix_spawnattr_setflags(&setup.attr_, flags);

  PipeEnds out_pipe;
  PipeEnds err_pipe;

  auto& actions = setup.actions_;
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output == ChildOutput::pipe) {
    for (PipeEnds* ends : {&out_pipe, &err_pipe}) {
      auto opened = open_pipe();
      if (!opened) return std::unexpected(opened.error());
      *ends = std::move(*opened);
    }
    ::posix_spawn_file_actions_adddup2(&actions, out_pipe.write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err_pipe.write.get(), STDERR_FILENO);
  } else if (output == ChildOutput::null) {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // Descriptors that other libraries opened without O_CLOEXEC must not leak either.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = -1;
  // glibc's posix_spawnp waits for the exec and answers its errno, so a missing program is
  // reported here and never as an exit code.
  int error = ::posix_spawnp(&pid, program.c_str(), &actions, &setup.attr_, argv.data(), environ);
  if (error != 0) return std::unexpected(error);
  out_pipe.write.reset();
  err_pipe.write.reset();
  // The child leads its group: the group's number is its pid. Only a kill of the application in
  // the instant between the start and this line leaves the child unguarded.
  if (group == ChildGroup::own_guarded) guard_group(pid);
  return StartedChild{pid, std::move(out_pipe.read), std::move(err_pipe.read)};
}

std::optional<std::filesystem::path> find_program(const std::filesystem::path& program) {
  auto runnable = [](const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(file.c_str(), X_OK) == 0;
  };
  if (program.native().find('/') != std::string::npos) {
    if (runnable(program)) return program;
    return std::nullopt;
  }
  if (program.empty()) return std::nullopt;
  const char* env = std::getenv("PATH");
  std::string_view search = env ? env : "/bin:/usr/bin";
  while (true) {
    auto colon = search.find(':');
    std::string_view folder = search.substr(0, colon);
    // An empty entry is the current folder, as execvp reads it.
    auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
    if (runnable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

int process_id(const ChildProcess& child) { return child.id_; }

}  // namespace detail

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, -1)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      own_group_(other.own_group_),
      reaped_(other.reaped_),
      exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  ChildProcess taken(std::move(other));
  std::swap(id_, taken.id_);
  std::swap(stdout_, taken.stdout_);
  std::swap(stderr_, taken.stderr_);
  std::swap(own_group_, taken.own_group_);
  std::swap(reaped_, taken.reaped_);
  std::swap(exit_code_, taken.exit_code_);
  return *this;  // `taken` now releases what this object held before
}

ChildProcess::~ChildProcess() {
  // Nobody can wait for it any more; reaping it in the background leaves no zombie.
  if (id_ > 0 && !reaped_)
    detail::reap_in_background(id_, [](int) { detail::forget_ended_groups(); });
}

std::expected<ChildProcess, std::string> spawn_process(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       SpawnOptions options) {
  auto output = options.pipe_output ? detail::ChildOutput::pipe : detail::ChildOutput::inherit;
  // A detached child is meant to outlive the program; any other group goes with it.
  auto group = !options.own_process_group ? detail::ChildGroup::shared
               : options.detached         ? detail::ChildGroup::own
                                          : detail::ChildGroup::own_guarded;
  auto started = detail::start_child(program, args, output, group);
  if (!started) return detail::os_failure(started.error());
  Pipe out = detail::adopt_pipe(started->stdout_fd.release());
  Pipe err = detail::adopt_pipe(started->stderr_fd.release());
  if (options.detached) {
    detail::reap_in_background(started->pid);
    return ChildProcess(-1, std::move(out), std::move(err), options.own_process_group);
  }
  return ChildProcess(started->pid, std::move(out), std::move(err), options.own_process_group);
}

std::string own_stdout_path() { return "/dev/stdout"; }

std::expected<void, std::string> kill_process(const ChildProcess& child) {
  // Never kill(-1) or kill(0): a child without a pid (detached, moved from) has nothing to end.
  if (child.id_ <= 0) return detail::os_failure(ESRCH);
  if (child.own_group_) {
    // The group outlives a reaped leader while its members (ffmpeg under yt-dlp) still run.
    if (::kill(-child.id_, SIGKILL) != 0) return detail::os_failure(errno);
    return {};
  }
  if (child.reaped_) return {};  // the pid may already belong to someone else
  if (::kill(child.id_, SIGKILL) != 0) return detail::os_failure(errno);
  return {};
}

std::expected<int, std::string> wait_process(ChildProcess& child) {
  if (child.reaped_) return child.exit_code_;
  if (child.id_ <= 0) return detail::os_failure(ECHILD);
  auto code = detail::wait_exit_code(child.id_);
  if (!code) return detail::os_failure(code.error());
  child.reaped_ = true;
  child.exit_code_ = *code;
  if (child.own_group_) detail::forget_ended_groups();
  return *code;
}

}  // namespace vorin::platform
