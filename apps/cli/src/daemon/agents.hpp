#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convex/agent_views.hpp"
#include "error.hpp"
#include "local_api/model.hpp"
#include "runtime/hosted.hpp"

// The agents the daemon knows: the sessions of `tessarin mcp` that talk to it, and the agent
// sessions that reporters host ("reportAgents").
namespace tessarin::cli::daemon::agents {

struct Agent {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> thread_id;  // its thread or session in its runtime, when known
  std::string cwd;
  std::string current_work;
  std::string status = "idle";
  double created_at = 0;  // when the daemon first heard of it
  double last_seen_at = 0;
  double last_active_at = 0;
  std::optional<std::string> reporter;  // the reporter that hosts it; none for MCP sessions
};

// What a request of `tessarin mcp` says about its session.
struct SessionInfo {
  std::string session;
  std::optional<std::string> client_name;
  std::optional<std::string> thread_id;
  std::optional<std::string> cwd;
};

// The longest page of the agent list.
inline constexpr std::size_t kPageSize = 50;

// Not thread-safe: the daemon's state lock guards it.
class Directory {
 public:
  // The session's agent: added on its first request, refreshed on every later one. An
  // `active` request (a tool call) also counts as activity.
  const Agent& touch(const SessionInfo& info, double now, bool active);
  // A presence connection of the session opened or closed. The session leaves when its last
  // presence closes; then `leave` gives true.
  void attach(const std::string& session);
  [[nodiscard]] bool leave(const std::string& session);
  // Replaces the agents that `reporter` hosts; gives the ids of those it no longer hosts.
  std::vector<std::string> report(const std::string& reporter,
                                  const std::vector<runtime::hosted::HostedAgent>& agents,
                                  double now);

  // An agent by its id, or else by its exact name when one agent alone has it; the failure
  // says why, for the agent that asked.
  [[nodiscard]] Result<const Agent*> find(std::string_view id_or_name) const;
  [[nodiscard]] const Agent* by_id(std::string_view id) const;
  // The ids of the agents that `reporter` hosts.
  [[nodiscard]] std::vector<std::string> hosted_by(std::string_view reporter) const;
  // Every agent, oldest first (ties by id): the order of the agent list and its pages.
  [[nodiscard]] std::vector<const Agent*> all() const;

 private:
  struct Session {
    Agent agent;
    int presences = 0;
  };

  std::map<std::string, Session, std::less<>> sessions_;  // by session id, which is the agent id
  std::map<std::string, Agent, std::less<>> hosted_;      // by the hosted session's id
};

// The agent as the local API lists it.
[[nodiscard]] convex::AgentView view(const Agent& agent, const std::string& workspace_id);

// One page of the agent list. The cursor, opaque to clients, names the last agent of the
// previous page by its place in the order, so that agents joining or leaving meanwhile
// neither repeat nor skip the others.
[[nodiscard]] Result<local_api::model::AgentPage> page(const Directory& directory,
                                                       const std::optional<std::string>& cursor,
                                                       const std::string& workspace_id);

}  // namespace tessarin::cli::daemon::agents
