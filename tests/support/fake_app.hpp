#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/app_handle.hpp"
#include "model/app_state.hpp"
#include "model/command.hpp"
#include "platform/files.hpp"
#include "platform/threads.hpp"
#include "support/temp_folder.hpp"

namespace vorin::test {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

// A recording application handle over a temporary data folder; no display needed.
class FakeApp : public AppHandle {
 public:
  FakeApp();
  ~FakeApp() override;

  void emit_event(std::string_view event, std::string payload_json) override;
  std::expected<std::filesystem::path, std::string> resolve_app_data_dir() const override;
  std::expected<std::filesystem::path, std::string> resolve_resource_dir() const override;
  std::string package_version() const override { return "0.1.1"; }
  std::string_view app_config_text() const override { return app_config_text_; }
  void manage_state(std::shared_ptr<AppState> state) override;
  std::shared_ptr<AppState> state() const override;
  std::string state_missing_reason() const override { return state_missing_reason_; }
  std::expected<void, std::string> spawn_async(std::function<void()> task) override;
  void exit_for_update(int code) override;

  // Events so far, in emit order.
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  // Waits until `count` events named `name` arrived; false on timeout.
  bool wait_for_events(std::string_view name, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Joins every task started through spawn_async.
  void join_tasks();
  // How many tasks spawn_async has started so far.
  std::size_t tasks_started() const;
  std::vector<int> exit_codes() const;

  // A fresh temporary folder, removed with the fake.
  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path data_dir() const { return root() / "data" / "com.zirk.vorin"; }
  std::filesystem::path resource_dir() const { return root() / "resources"; }

  // Called on the emitting thread just before each event is recorded; set it before anything
  // emits.
  std::function<void(const RecordedEvent&)> on_event;
  // Make a resolver fail with "unknown path".
  bool data_dir_unknown = false;
  bool resource_dir_unknown = false;
  // Make resolving the resource folder throw this text.
  std::string resource_dir_throws;
  std::string state_missing_reason_;
  std::string app_config_text_ = "{}";

 private:
  TempFolder root_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::shared_ptr<AppState> state_;
  platform::TaskThreads tasks_;
  std::size_t tasks_started_ = 0;
  std::vector<int> exit_codes_;
};

// Sends `message` through the dispatcher and waits for its reply (tasks included).
struct DispatchResult {
  bool handled = false;
  bool answered = false;
  CommandReply reply;
};
DispatchResult dispatch(FakeApp& app, std::string name,
                        nlohmann::json args = nlohmann::json::object());

// Whole file as bytes ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);
// Creates the parent folders, then writes the bytes (create or truncate).
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes an executable script (a fake program) and answers its path.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body);

// Makes a named pipe at `path` that nothing writes to.
void make_fifo(const std::filesystem::path& path);
// Lets a reader that waits on the pipe go on: a writer opens it and closes it again.
void release_fifo_reader(const std::filesystem::path& fifo);
// Runs `read` on a thread of its own and answers its result. A read still waiting on the pipe
// `fifo` after `limit` fails the test and is let go.
template <class Read>
auto read_beside_fifo(const std::filesystem::path& fifo, Read read,
                      std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto running = std::async(std::launch::async, std::move(read));
  if (running.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the read waited on the pipe " << fifo;
    release_fifo_reader(fifo);
  }
  return running.get();
}

// While it lives, no file of this process (its children included) may grow past `bytes`: a
// write beyond fails with "File too large", as a write to a disk that fills up fails part-way.
// Nothing else in the process may write files meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long saved_limit_ = 0;
  void (*saved_handler_)(int) = nullptr;
};

// Waits until no process of the group `group` runs any more (a zombie has ended); false when
// one still does after `patience`.
bool process_group_ends(int group, std::chrono::milliseconds patience = std::chrono::seconds(20));

// Where a write is stopped: the `count`-th time any atomic file writer reaches `step`.
struct WriteStop {
  platform::WriteStep step;
  int count = 1;
};

// Runs `work` in a child process that stops itself at `stop`, in the middle of a file write,
// and kills it there. Answers whether the child reached that point; false when the work was
// over first.
bool kill_during_write(const std::function<void()>& work, WriteStop stop);
// Runs `work` in a child process, a second instance of the program, that stops itself at
// `stop` in the middle of a file write; runs `meanwhile` here while it stands there, then lets
// it go on to its end. Answers what `work` answered, or nothing when the child never reached
// `stop`.
std::optional<bool> pause_during_write(const std::function<bool()>& work, WriteStop stop,
                                       const std::function<void()>& meanwhile);

}  // namespace vorin::test
