#pragma once

#include <mutex>
#include <vector>

#include "activity.hpp"

namespace tessarin::desktop::activity {

// The application's history of agent activity: the watch records every streamed event here,
// across all its connections to the daemon, and the dashboard snapshot reads it. Nothing
// clears it; the history's own pruning and cap bound it.
class ActivityState {
 public:
  // Whether the history keeps the event is its own rule; the answer is not needed here.
  void record(tessarin::activity::ActivityEvent event);
  // The kept events, pruned first.
  [[nodiscard]] std::vector<tessarin::activity::ActivityEvent> recent();

 private:
  std::mutex mutex_;
  tessarin::activity::ActivityHistory history_;
};

}  // namespace tessarin::desktop::activity
