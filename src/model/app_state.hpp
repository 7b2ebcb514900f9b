#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/guarded.hpp"
#include "model/queue_records.hpp"
#include "model/tool_status.hpp"
#include "platform/process.hpp"

namespace vorin {

using Queue = Guarded<std::vector<QueueItem>>;

// Whether a queue worker runs, and whether the application is ending, after which no worker takes
// another item and none starts. Both change only with the queue lock held, so that a worker that
// finds nothing waiting, a start_queue that finds an item waiting and the application's end
// cannot miss each other.
class QueueWorkers {
 public:
  // Marks a worker as running; true when one runs already or the application is ending, so that
  // no other may start.
  bool claim();
  // The worker has ended.
  void release();
  void set_ending();
  bool ending() const;
  // Waits until no worker runs, at most `limit`; whether none runs.
  bool wait_until_idle(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool ending_ = false;
};

// Whether the tool bootstrap has stored what it found. Work that needs the tools is handed over
// here until then, and runs once they are known, on the thread that made them known.
class ToolsKnown {
 public:
  explicit ToolsKnown(bool known) : known_(known) {}
  ToolsKnown(const ToolsKnown&) = delete;
  ToolsKnown& operator=(const ToolsKnown&) = delete;

  // Runs `work` at once when the tools are known, else when they come to be.
  void when_known(std::function<void()> work);
  // Runs the waiting work, in the order it came; from now on work runs at once.
  void set_known();

 private:
  std::mutex mutex_;
  bool known_;
  std::vector<std::function<void()>> waiting_;
};

// The one managed state; the queue and the cancel flag are shared with queue workers.
struct AppState {
  // `tools_known` false: the status is still to come from the bootstrap, see ToolsKnown.
  explicit AppState(ToolStatus status, bool tools_known = true)
      : tool_status(std::move(status)), tools(tools_known) {}

  std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  // Raised by cancel_download, lowered by start_queue; a running download wakes on it at once.
  std::shared_ptr<platform::WakeFlag> cancel = std::make_shared<platform::WakeFlag>();
  std::shared_ptr<QueueWorkers> workers = std::make_shared<QueueWorkers>();
  Guarded<ToolStatus> tool_status;
  ToolsKnown tools;
};

// What a command answers when it finds a lock poisoned. analyze_video and get_tool_status
// name the tool status; every other user says only "Lock error".
std::string lock_error(std::string_view poison);
std::string tool_status_lock_error(std::string_view poison);

struct ToolStatusTexts {
  std::string (*lock_error)(std::string_view poison);
  std::string_view not_ready;
};

// The tools folder of a ready yt-dlp, copied under the lock, which is held for nothing else.
[[nodiscard]] std::expected<std::filesystem::path, std::string> ready_tools_dir(
    AppState& state, const ToolStatusTexts& texts);

}  // namespace vorin
