#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "json.hpp"

// Agent activity as the daemon streams it, one event per line, and the history that folds
// the events of one activity into one group.
namespace tessarin::activity {

enum class ActivityKind { tool_call, ping_answer };
constexpr auto json_enum(json::Tag<ActivityKind>) {
  return json::names("tool_call", "ping_answer");
}

enum class ActivityPhase { started, completed, failed };
constexpr auto json_enum(json::Tag<ActivityPhase>) {
  return json::names("started", "completed", "failed");
}

// One participant of an activity.
struct Endpoint {
  std::string name;
  std::optional<std::string> thread_id;  // its thread or session in its runtime

  bool operator==(const Endpoint&) const = default;
};

constexpr auto json_record(json::Tag<Endpoint>) {
  return json::record("Endpoint", json::ArrayForm::accept, json::field<&Endpoint::name>("name"),
                      json::field<&Endpoint::thread_id>("threadId"));
}

// One activity event: a plain value, so copies are independent. Read from one stream line
// with `json::read_text<ActivityEvent>`; `json::write` gives the form the page reads.
struct ActivityEvent {
  std::string id;  // shared by the started, completed and failed events of one activity
  double at = 0;   // milliseconds since the Unix epoch
  ActivityKind kind = ActivityKind::tool_call;
  ActivityPhase phase = ActivityPhase::started;
  Endpoint actor;
  std::optional<Endpoint> peer;  // the other agent, when there is one
  std::string detail;            // for a tool call, the tool's name
  std::optional<std::string> error;

  bool operator==(const ActivityEvent&) const = default;
};

constexpr auto json_record(json::Tag<ActivityEvent>) {
  return json::record(
      "ActivityEvent", json::ArrayForm::accept, json::field<&ActivityEvent::id>("id"),
      json::field<&ActivityEvent::at>("at"), json::field<&ActivityEvent::kind>("kind"),
      json::field<&ActivityEvent::phase>("phase"), json::field<&ActivityEvent::actor>("actor"),
      json::field<&ActivityEvent::peer>("peer"), json::field<&ActivityEvent::detail>("detail"),
      json::field<&ActivityEvent::error>("error"));
}

// A group expires this long after its latest event...
inline constexpr double kGroupLifetimeMillis = 15 * 60 * 1000;
// ...or this long while that event is a started ping answer, which waits on a person.
inline constexpr double kStartedPingLifetimeMillis = 60 * 60 * 1000;
// Finished groups beyond this many are evicted, least recently active first.
inline constexpr std::size_t kMaxFinishedGroups = 20;

// The in-memory history of the activity between two agents: one group per event id, at
// most one event per phase, groups ordered from least to most recently active. Events
// without a peer are never stored. Time comes only from `clock::now_millis`. Every call
// changes the history (all but `record` by pruning), so the holder serialises them.
class ActivityHistory {
 public:
  // True when the event was placed in its group; false when dropped (no peer, or no newer
  // than the group's event of the same phase).
  bool record(ActivityEvent event);
  // Drops expired groups, then evicts finished groups beyond the cap; groups in progress
  // are never evicted, so more may remain.
  void prune();
  // Copies of every event, group by group from the least recently active.
  [[nodiscard]] std::vector<ActivityEvent> recent();
  // Whether some activity is in progress: a group whose latest event is a start.
  [[nodiscard]] bool is_live();

 private:
  using Group = std::vector<ActivityEvent>;  // ascending `at`; the last is the latest

  std::deque<Group> groups_;
};

}  // namespace tessarin::activity
