#include "support/fake_app.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "app/dispatcher.hpp"
#include "platform/files.hpp"

namespace vorin::test {

namespace fs = std::filesystem;

FakeApp::FakeApp() = default;

// Joining in the body keeps a task that is still running from touching the mutex or the recorded
// lists once the members start being destroyed.
FakeApp::~FakeApp() { join_tasks(); }

void FakeApp::emit_event(std::string_view event, std::string payload_json) {
  RecordedEvent recorded{std::string(event), std::move(payload_json)};
  // The callback runs before the lock is taken, so it may call events() or wait without
  // deadlocking; the event it receives is not yet in the list.
  if (on_event) on_event(recorded);
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(recorded));
  // Every waiter in wait_for_events wakes and recounts, whatever name it waits for.
  changed_.notify_all();
}

std::expected<fs::path, std::string> FakeApp::resolve_app_data_dir() const {
  if (data_dir_unknown) return std::unexpected(std::string("unknown path"));
  return data_dir();
}

std::expected<fs::path, std::string> FakeApp::resolve_resource_dir() const {
  // Checked before resource_dir_unknown, so a test that sets both gets the exception.
  if (!resource_dir_throws.empty()) throw std::runtime_error(resource_dir_throws);
  if (resource_dir_unknown) return std::unexpected(std::string("unknown path"));
  return resource_dir();
}

void FakeApp::manage_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  // The first state handed over stays; every later call is ignored.
  if (!state_) state_ = std::move(state);
}

std::shared_ptr<AppState> FakeApp::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::expected<void, std::string> FakeApp::spawn_async(std::function<void()> task) {
  // Counted before it runs, so that the task itself and whoever it wakes see it counted.
  {
    std::lock_guard lock(mutex_);
    ++tasks_started_;
  }
  auto started = tasks_.start(std::move(task));
  // A task the thread set refused is uncounted again, so tasks_started() counts only accepted
  // tasks.
  if (!started) {
    std::lock_guard lock(mutex_);
    --tasks_started_;
  }
  return started;
}

void FakeApp::exit_for_update(int code) {
  std::lock_guard lock(mutex_);
  exit_codes_.push_back(code);
}

std::vector<RecordedEvent> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> FakeApp::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> found;
  for (const auto& event : events_)
    if (event.name == name) found.push_back(event);
  return found;
}

bool FakeApp::wait_for_events(std::string_view name, std::size_t count,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate recounts the whole list on each wake and is checked once more at the timeout.
  // Example: count 2 with one matching event recorded answers false after the timeout.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& event : events_)
      if (event.name == name) ++seen;
    return seen >= count;
  });
}

void FakeApp::join_tasks() { tasks_.join_all(); }

std::size_t FakeApp::tasks_started() const {
  std::lock_guard lock(mutex_);
  return tasks_started_;
}

std::vector<int> FakeApp::exit_codes() const {
  std::lock_guard lock(mutex_);
  return exit_codes_;
}

DispatchResult dispatch(FakeApp& app, std::string name, nlohmann::json args) {
  // Shared, because the reply callback may be stored by the handler or run on a spawned task
  // rather than during invoke_handler.
  auto result = std::make_shared<DispatchResult>();
  CommandMessage message{std::move(name), std::move(args), [result](CommandReply reply) {
                           result->answered = true;
                           result->reply = std::move(reply);
                         }};
  result->handled = invoke_handler(app, message);
  // A handler that answers from an async task has answered only once its task is joined, so the
  // result is copied after this.
  app.join_tasks();
  return *result;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view bytes) {
  // A bare name such as "out.bin" has no parent and is written into the working folder with
  // nothing created.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  {
    // The inner scope closes the stream, so the body is flushed before the mode changes and before
    // anything runs the script.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << body;
  }
  ::chmod(path.c_str(), 0755);
  return path;
}

void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // A failed assertion returns from this function at once.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

void release_fifo_reader(const fs::path& fifo) {
  // A blocking open for writing waits for a reader. Opening and closing at once lets a reader
  // stuck in its open go on, and it then reads end of file.
  int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
}

namespace {

// True when any process in /proc, other than a zombie, has `group` as its process group.
bool group_running(int group) {
  std::error_code error;
  // The error-code form does not throw. A process that ends mid-scan leaves an unreadable stat
  // file, and the loop skips it.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid pgrp ..."; the name may hold blanks and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    int parent = 0, its_group = 0;
    if (fields >> state >> parent >> its_group && its_group == group && state != 'Z') return true;
  }
  return false;
}

}  // namespace

FileSizeLimit::FileSizeLimit(std::size_t bytes) {
  // The signal would end the process at the first write past the limit.
  saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  saved_limit_ = limit.rlim_cur;
  // Only the soft limit changes. setrlimit refuses a value above the hard limit.
  limit.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ADD_FAILURE() << "the file size limit was refused";
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = saved_limit_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, saved_handler_);
}

bool process_group_ends(int group, std::chrono::milliseconds patience) {
  // The group is checked before the deadline, so one that has already ended answers true even with
  // zero patience.
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (group_running(group)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

// Set only in the forked child, which has its own copy; the parent's values keep their defaults.
platform::WriteStep stop_step = platform::WriteStep::chunk_written;
int steps_before_stop = 0;

void stop_at_the_chosen_step(platform::WriteStep step) {
  // Only matching steps count down. With count 2 the child stops at the second chunk_written. A
  // count of 0 or less goes below zero and never stops it.
  if (step == stop_step && --steps_before_stop == 0) ::raise(SIGSTOP);
}

// A child that runs `work` and stops itself at `stop`; its exit code is 0 when `work` answered
// true.
pid_t start_stopping_child(const std::function<bool()>& work, WriteStop stop) {
  pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return child;
  }
  if (child == 0) {
    stop_step = stop.step;
    steps_before_stop = stop.count;
    platform::set_write_step_hook(stop_at_the_chosen_step);
    ::_exit(work() ? 0 : 1);
  }
  return child;
}

// Waits until the child stops or ends: its status.
int wait_for_child(pid_t child, int options) {
  int status = 0;
  pid_t waited = 0;
  do {
    // Retried only on EINTR. Any other failure answers -1, which the callers treat as "did not
    // stop".
    waited = ::waitpid(child, &status, options);
  } while (waited < 0 && errno == EINTR);
  return waited == child ? status : -1;
}

}  // namespace

bool kill_during_write(const std::function<void()>& work, WriteStop stop) {
  pid_t child = start_stopping_child(
      [&] {
        work();
        return true;
      },
      stop);
  if (child < 0) return false;
  // WUNTRACED makes waitpid return when the child stops as well as when it ends.
  int status = wait_for_child(child, WUNTRACED);
  const bool stopped = status != -1 && WIFSTOPPED(status);
  ::kill(child, SIGKILL);
  // A stopped child still has to be reaped after SIGKILL. One that ended first was already reaped
  // by wait_for_child.
  if (stopped) ::waitpid(child, nullptr, 0);
  return stopped;
}

std::optional<bool> pause_during_write(const std::function<bool()>& work, WriteStop stop,
                                       const std::function<void()>& meanwhile) {
  pid_t child = start_stopping_child(work, stop);
  if (child < 0) return std::nullopt;
  int status = wait_for_child(child, WUNTRACED);
  if (status == -1 || !WIFSTOPPED(status)) {
    ADD_FAILURE() << "the child never reached the write step it was to stop at";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return std::nullopt;
  }
  // Runs while the child holds its half-written state. SIGCONT then resumes it, and the wait
  // without WUNTRACED lasts until it ends.
  meanwhile();
  ::kill(child, SIGCONT);
  status = wait_for_child(child, 0);
  // A child ended by a signal, or one whose work answered false, gives false.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vorin::test
