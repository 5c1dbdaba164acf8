/*
 * One mutex guards every access to the shared history, so the watch thread can record while the
 * dashboard snapshot reads.
 */
#include "activity/activity_state.hpp"

#include <utility>

namespace tessarin::desktop::activity {

void ActivityState::record(tessarin::activity::ActivityEvent event) {
  const std::lock_guard lock(mutex_);
  history_.record(std::move(event));
}

std::vector<tessarin::activity::ActivityEvent> ActivityState::recent() {
  const std::lock_guard lock(mutex_);
  return history_.recent();
}

}  // namespace tessarin::desktop::activity
