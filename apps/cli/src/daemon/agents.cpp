/*
 * Keeps two maps of agents: MCP sessions, added and refreshed by `touch` and removed when `leave`
 * drops their last presence, and reporter-hosted agents, replaced per reporter by `report`. `all`
 * merges both into one list ordered by creation time, and `find`, `page` and `view` read from it.
 * Pages resume after a "created_at/id" cursor that is compared with each agent's place in that
 * order.
 */
#include "daemon/agents.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::cli::daemon::agents {
namespace {

// "claude-code (webapp)": the client, and the project it works in.
std::string session_name(const SessionInfo& info) {
  const std::string client = info.client_name.value_or("agent");
  if (!info.cwd) return client;
  const std::string project = std::filesystem::path(*info.cwd).filename().string();
  // A cwd such as "/" or one ending in a slash has an empty filename, so the whole cwd is shown
  // instead.
  return fmt::format("{} ({})", client, project.empty() ? *info.cwd : project);
}

// An agent's place in the list.
struct Place {
  double created_at;
  std::string_view id;

  // The defaulted comparison orders by created_at first, then by id, which gives `all` its order
  // and makes the cursor comparison match it.
  auto operator<=>(const Place&) const = default;
};

Place place_of(const Agent* agent) {
  return {agent->created_at, agent->id};
}

bool listed_before(const Agent* left, const Agent* right) {
  return place_of(left) < place_of(right);
}

// "{created_at}/{id}", the time in its shortest round-trip form.
std::string cursor_after(const Agent* agent) {
  return fmt::format("{}/{}", agent->created_at, agent->id);
}

Result<Place> cursor_place(std::string_view cursor) {
  const std::size_t slash = cursor.find('/');
  Place place{0, {}};
  // With no slash, `end` is the start of the cursor, so from_chars sees an empty range and fails,
  // and the check below rejects it as well. For "1700000000000.5/abc" the number parses up to the
  // slash and the id is "abc".
  const char* end = cursor.data() + (slash == std::string_view::npos ? 0 : slash);
  const auto [stop, failure] = std::from_chars(cursor.data(), end, place.created_at);
  if (slash == std::string_view::npos || failure != std::errc() || stop != end)
    return Error::other(fmt::format("The agents cursor {} is not valid.", debug_quote(cursor)));
  place.id = cursor.substr(slash + 1);
  return place;
}

}  // namespace

const Agent& Directory::touch(const SessionInfo& info, double now, bool active) {
  // try_emplace default-constructs a Session the first time a session is seen, with presences at
  // 0, and `added` tells first-time fields apart from refreshed ones.
  auto [entry, added] = sessions_.try_emplace(info.session);
  Agent& agent = entry->second.agent;
  if (added) {
    agent.id = info.session;
    agent.created_at = now;
    agent.last_active_at = now;
  }
  // A client names itself and its thread only once it has been set up; keep what we learnt.
  if (info.client_name || added) agent.name = session_name(info);
  if (info.thread_id) agent.thread_id = info.thread_id;
  if (info.cwd) agent.cwd = *info.cwd;
  agent.last_seen_at = now;
  if (active) agent.last_active_at = now;
  return agent;
}

void Directory::attach(const std::string& session) {
  const auto entry = sessions_.find(session);
  if (entry != sessions_.end()) ++entry->second.presences;
}

bool Directory::leave(const std::string& session) {
  const auto entry = sessions_.find(session);
  if (entry == sessions_.end()) return false;
  // The entry is erased once the count is no longer positive: after two attaches the second leave
  // returns true, and a session that was never attached leaves on its first call.
  if (--entry->second.presences > 0) return false;
  sessions_.erase(entry);
  return true;
}

std::vector<std::string> Directory::report(const std::string& reporter,
                                           const std::vector<runtime::hosted::HostedAgent>& agents,
                                           double now) {
  // A fresh map is built: other reporters' agents carry over, then this reporter's current list is
  // added, so agents it no longer sends drop out.
  std::map<std::string, Agent, std::less<>> kept;
  for (auto& [id, agent] : hosted_)
    if (agent.reporter != reporter) kept.emplace(id, agent);
  for (const runtime::hosted::HostedAgent& hosted : agents) {
    const auto earlier = hosted_.find(hosted.session_id);
    // Only an agent this reporter already hosted keeps its created_at; one that moves over from
    // another reporter counts as new and takes `now`.
    const bool known = earlier != hosted_.end() && earlier->second.reporter == reporter;
    kept.insert_or_assign(hosted.session_id,
                          Agent{.id = hosted.session_id,
                                .name = hosted.name,
                                .description = hosted.description,
                                .thread_id = hosted.session_id,
                                .cwd = hosted.cwd,
                                .current_work = hosted.current_work,
                                .status = std::string(json::enum_name(hosted.status)),
                                .created_at = known ? earlier->second.created_at : now,
                                .last_seen_at = now,
                                .last_active_at = static_cast<double>(hosted.last_active_at),
                                .reporter = reporter});
  }
  // This runs against the old map before it is replaced, so the ids returned are those this
  // reporter hosted before and left out now.
  std::vector<std::string> gone;
  for (const auto& [id, agent] : hosted_)
    if (agent.reporter == reporter && !kept.contains(id)) gone.push_back(id);
  hosted_ = std::move(kept);
  return gone;
}

Result<const Agent*> Directory::find(std::string_view id_or_name) const {
  if (const Agent* agent = by_id(id_or_name)) return agent;
  std::vector<const Agent*> named;
  for (const Agent* agent : all())
    if (agent->name == id_or_name) named.push_back(agent);
  // Ids are tried first, so an id match wins over any agent whose name happens to equal it; names
  // only match exactly.
  if (named.size() == 1) return named.front();
  if (named.empty())
    return Error::other(fmt::format(
        "No agent has the id or name {}. Call list_agents to see the agents you can reach.",
        debug_quote(id_or_name)));
  return Error::other(fmt::format("{} agents are called {}; name the agent by its id instead.",
                                  named.size(), debug_quote(id_or_name)));
}

const Agent* Directory::by_id(std::string_view id) const {
  if (const auto session = sessions_.find(id); session != sessions_.end())
    return &session->second.agent;
  if (const auto hosted = hosted_.find(id); hosted != hosted_.end()) return &hosted->second;
  return nullptr;
}

std::vector<std::string> Directory::hosted_by(std::string_view reporter) const {
  std::vector<std::string> ids;
  for (const auto& [id, agent] : hosted_)
    if (agent.reporter == reporter) ids.push_back(id);
  return ids;
}

std::vector<const Agent*> Directory::all() const {
  std::vector<const Agent*> agents;
  for (const auto& [id, session] : sessions_) agents.push_back(&session.agent);
  for (const auto& [id, agent] : hosted_)
    if (!sessions_.contains(id)) agents.push_back(&agent);
  std::sort(agents.begin(), agents.end(), listed_before);
  return agents;
}

Result<local_api::model::AgentPage> page(const Directory& directory,
                                         const std::optional<std::string>& cursor,
                                         const std::string& workspace_id) {
  const std::optional<Place> after =
      cursor ? std::optional(TRY(cursor_place(*cursor))) : std::nullopt;
  local_api::model::AgentPage page;
  const Agent* last = nullptr;
  for (const Agent* agent : directory.all()) {
    // Every agent at or before the cursor's place is skipped, so an agent that left meanwhile does
    // not shift where the page starts.
    if (after && place_of(agent) <= *after) continue;
    // The cursor is set only when a 51st agent exists, so a final page holding exactly kPageSize
    // agents carries no cursor.
    if (page.agents.size() == kPageSize) {
      page.cursor = cursor_after(last);
      break;
    }
    page.agents.push_back(view(*agent, workspace_id));
    last = agent;
  }
  return page;
}

convex::AgentView view(const Agent& agent, const std::string& workspace_id) {
  return {.id = agent.id,
          .workspace_id = workspace_id,
          .name = agent.name,
          .description = agent.description,
          .created_at = agent.created_at,
          .runtime = convex::AgentRuntimeView{.thread_id = agent.thread_id.value_or(agent.id),
                                              .cwd = agent.cwd,
                                              .current_work = agent.current_work,
                                              .embedding_status = std::nullopt,
                                              .embedding_error = std::nullopt,
                                              .status = agent.status,
                                              .last_seen_at = agent.last_seen_at,
                                              .last_active_at = agent.last_active_at}};
}

}  // namespace tessarin::cli::daemon::agents
