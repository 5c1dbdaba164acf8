#include "activity.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "clock.hpp"

namespace tessarin::activity {
namespace {

// The total order of doubles (-0 before +0), as a key that compares as a signed integer.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

bool earlier(const ActivityEvent& left, const ActivityEvent& right) {
  return total_order_key(left.at) < total_order_key(right.at);
}

const ActivityEvent& latest(const std::vector<ActivityEvent>& group) {
  return group.back();
}

bool in_progress(const std::vector<ActivityEvent>& group) {
  return latest(group).phase == ActivityPhase::started;
}

double lifetime(const std::vector<ActivityEvent>& group) {
  const ActivityEvent& event = latest(group);
  const bool waiting_for_answer =
      event.phase == ActivityPhase::started && event.kind == ActivityKind::ping_answer;
  return waiting_for_answer ? kStartedPingLifetimeMillis : kGroupLifetimeMillis;
}

// A start that follows a finished run, and is later than its end, begins the activity anew.
bool restarts(const std::vector<ActivityEvent>& group, const ActivityEvent& event) {
  return event.phase == ActivityPhase::started && !group.empty() && !in_progress(group) &&
         event.at > latest(group).at;
}

// The group already holds an event of this phase that is at least as recent.
bool stale(const std::vector<ActivityEvent>& group, const ActivityEvent& event) {
  return std::ranges::any_of(group, [&](const ActivityEvent& held) {
    return held.phase == event.phase && held.at >= event.at;
  });
}

}  // namespace

bool ActivityHistory::record(ActivityEvent event) {
  if (!event.peer) return false;
  Group group;
  const auto found = std::ranges::find_if(
      groups_, [&](const Group& candidate) { return candidate.front().id == event.id; });
  if (found != groups_.end()) {
    group = std::move(*found);
    groups_.erase(found);
  }
  if (restarts(group, event)) group.clear();
  const bool placed = !stale(group, event);
  if (placed) {
    std::erase_if(group, [&](const ActivityEvent& held) { return held.phase == event.phase; });
    group.push_back(std::move(event));
    std::ranges::stable_sort(group, earlier);
  }
  // Put back last, so that among groups of equal time the one just touched comes after.
  groups_.push_back(std::move(group));
  std::ranges::stable_sort(groups_, [](const Group& left, const Group& right) {
    return earlier(latest(left), latest(right));
  });
  prune();
  return placed;
}

void ActivityHistory::prune() {
  const double now = clock::now_millis();
  std::erase_if(groups_,
                [&](const Group& group) { return now - latest(group).at > lifetime(group); });
  while (groups_.size() > kMaxFinishedGroups) {
    const auto finished =
        std::ranges::find_if(groups_, [](const Group& group) { return !in_progress(group); });
    if (finished == groups_.end()) break;
    groups_.erase(finished);
  }
}

std::vector<ActivityEvent> ActivityHistory::recent() {
  prune();
  std::vector<ActivityEvent> events;
  for (const Group& group : groups_) events.insert(events.end(), group.begin(), group.end());
  return events;
}

bool ActivityHistory::is_live() {
  prune();
  return std::ranges::any_of(groups_, in_progress);
}

}  // namespace tessarin::activity
