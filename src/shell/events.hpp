#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorin::shell {

// The page's subscriptions: event name -> (listener id, callback id), in the order made.
// Used on the main thread only.
class EventListeners {
 public:
  // Answers the new listener's id.
  std::uint64_t listen(std::string event, std::uint64_t callback);
  // False when no such listener exists.
  bool unlisten(std::string_view event, std::uint64_t listener);
  // The callbacks that an event named `event` reaches, in subscription order.
  std::vector<std::uint64_t> callbacks(std::string_view event) const;
  // A new page starts without subscriptions; listener ids keep counting.
  void clear() { listeners_.clear(); }

 private:
  struct Listener {
    std::uint64_t id;
    std::uint64_t callback;
  };
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
  std::uint64_t next_id_ = 1;
};

struct QueuedEvent {
  std::string name;
  std::string payload;  // JSON text
};

// Events from any thread, waiting for the main loop. The first event after a drain asks for a
// new drain; later ones only join the batch, so emitting never waits for the page.
class EventQueue {
 public:
  explicit EventQueue(std::function<void()> schedule_drain)
      : schedule_drain_(std::move(schedule_drain)) {}
  // False (and nothing queued) when `payload` is not one JSON value.
  bool push(std::string_view name, std::string payload);
  // Everything queued so far, in emit order; the next push schedules a drain again.
  std::vector<QueuedEvent> take();

 private:
  std::function<void()> schedule_drain_;
  std::mutex mutex_;
  std::vector<QueuedEvent> queued_;
  bool drain_pending_ = false;
};

// The script that hands one batch to the page's listeners, or "" when no event of the batch
// has a listener.
std::string event_batch_script(std::span<const QueuedEvent> batch, const EventListeners& listeners);

}  // namespace vorin::shell
