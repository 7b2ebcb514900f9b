#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "lib/guarded.hpp"
#include "lib/queue_records.hpp"
#include "lib/tool_status.hpp"

namespace vorin {

using Queue = Guarded<std::vector<QueueItem>>;

// The one managed state; the queue and the cancel flag are shared with queue workers.
struct AppState {
  explicit AppState(ToolStatus status) : tool_status(std::move(status)) {}

  std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  Guarded<ToolStatus> tool_status;
};

}  // namespace vorin
