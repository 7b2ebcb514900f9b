/*
 * Keeps the page's event subscriptions and the queue of events emitted from any thread, and turns
 * a drained batch into one script call. A push validates the payload and queues it. The first push
 * after a drain calls the schedule callback. The main loop then takes the whole queue and renders
 * it with event_batch_script against the current listeners. Events that nobody listens to are
 * dropped at that point.
 */
#include "shell/events.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vorin::shell {

std::uint64_t EventListeners::listen(std::string event, std::uint64_t callback) {
  // Ids start at 1 and only grow, and clear() does not reset the counter. An id handed out earlier
  // can therefore never match a later listener.
  const std::uint64_t id = next_id_++;
  listeners_[std::move(event)].push_back({id, callback});
  return id;
}

bool EventListeners::unlisten(std::string_view event, std::uint64_t listener) {
  auto found = listeners_.find(event);
  if (found == listeners_.end()) return false;
  auto& list = found->second;
  // remove_if gathers the matching entries into a tail range. An empty tail means no listener with
  // that id was under this event.
  auto gone = std::ranges::remove_if(list, [&](const Listener& l) { return l.id == listener; });
  const bool removed = !gone.empty();
  list.erase(gone.begin(), gone.end());
  // The event's entry goes once its last listener does, so the map never holds empty lists.
  if (list.empty()) listeners_.erase(found);
  return removed;
}

std::vector<std::uint64_t> EventListeners::callbacks(std::string_view event) const {
  std::vector<std::uint64_t> ids;
  if (auto found = listeners_.find(event); found != listeners_.end()) {
    for (const auto& l : found->second) ids.push_back(l.callback);
  }
  return ids;
}

bool EventQueue::push(std::string_view name, std::string payload) {
  // The payload goes into the page's script as it is, so one broken text must not break the
  // whole batch.
  if (!nlohmann::json::accept(payload)) return false;
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queued_.push_back({std::string(name), std::move(payload)});
    // Only the push that finds drain_pending_ false schedules a drain. Later pushes before take()
    // only join the batch.
    schedule = !drain_pending_;
    drain_pending_ = true;
  }
  // The callback is called after the lock is released, not while it is held.
  if (schedule) schedule_drain_();
  return true;
}

std::vector<QueuedEvent> EventQueue::take() {
  std::lock_guard lock(mutex_);
  // The flag is cleared under the same lock as the swap. A push racing with take() therefore
  // either lands in this batch or schedules a new drain.
  drain_pending_ = false;
  return std::exchange(queued_, {});
}

std::string event_batch_script(std::span<const QueuedEvent> batch,
                               const EventListeners& listeners) {
  std::string script;
  for (const auto& event : batch) {
    const auto callbacks = listeners.callbacks(event.name);
    if (callbacks.empty()) continue;
    // For example, event "a" with payload {} and callback 3, then "b" with payload 1 and callbacks
    // 4 and 5, give: window.__vorinDeliver([["a",{},[3]],["b",1,[4,5]]]);
    script += script.empty() ? "window.__vorinDeliver([" : ",";
    script += '[';
    script +=
        nlohmann::json(event.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    script += ',';
    // The payload is inserted verbatim; push() already refused any text that is not one JSON
    // value.
    script += event.payload;
    script += ",[";
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
      if (i > 0) script += ',';
      script += std::to_string(callbacks[i]);
    }
    script += "]]";
  }
  if (!script.empty()) script += "]);";
  return script;
}

}  // namespace vorin::shell
