#pragma once

#include <mutex>
#include <optional>

#include "daemon/activity_feed.hpp"
#include "daemon/agents.hpp"
#include "daemon/pings.hpp"
#include "policy.hpp"

namespace tessarin::cli::daemon {

// Everything the daemon keeps in memory, shared by its connection threads.
struct State {
  std::mutex mutex;  // guards the members below but the feed, which has a lock of its own
  agents::Directory agents;
  pings::PingBook pings;
  std::optional<policy::ResponsePolicy> applied_policy;  // from "applyPolicy"

  activity_feed::ActivityFeed feed;
};

}  // namespace tessarin::cli::daemon
