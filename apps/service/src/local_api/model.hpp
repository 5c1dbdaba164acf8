#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convex/agent_views.hpp"
#include "json.hpp"

namespace tessarin::local_api::model {

// One page of the workspace's agents: the data of the daemon's reply to "agents". Only read;
// the cursor is opaque and goes back to the daemon to ask for the next page.
struct AgentPage {
  std::vector<convex::AgentView> agents;
  std::optional<std::string> cursor;  // absent on the last page

  bool operator==(const AgentPage&) const = default;
};

constexpr auto json_record(json::Tag<AgentPage>) {
  return json::record("AgentPage", json::field<&AgentPage::agents>("agents"),
                      json::field<&AgentPage::cursor>("cursor"));
}

}  // namespace tessarin::local_api::model
