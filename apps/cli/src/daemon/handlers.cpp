/*
 * Answers the daemon's unary local API requests by dispatching on the request variant to small
 * functions that read or change the shared State under its mutex. It also checks "mcp" request
 * bodies and turns them into session info and tool calls. Status, policy, agent listing and
 * hosted-agent ping traffic each hold the lock only for their own step, and any request kind not
 * handled here becomes an error naming its command.
 */
#include "daemon/handlers.hpp"

#include <fmt/format.h>

#include "clock.hpp"
#include "daemon/status.hpp"
#include "daemon/tool_calls.hpp"
#include "diagnostics/log.hpp"
#include "tools/catalog.hpp"

namespace tessarin::cli::daemon::handlers {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin::cli::daemon::handlers", "tessarin::daemon"};

namespace request = local_api::model::request;

// The longest session id a client may give; it becomes the agent's id.
constexpr std::size_t kMaxSessionBytes = 128;

Result<json::Value> answer_status(State& state) {
  // The policy and failed pings are copied out under the lock, so that status::current runs
  // without holding it.
  std::optional<policy::ResponsePolicy> applied;
  std::vector<convex::PingView> failed;
  {
    const std::lock_guard lock(state.mutex);
    applied = state.applied_policy;
    failed = state.pings.failed();
  }
  return json::write(TRY(status::current(applied, std::move(failed))));
}

Result<json::Value> apply_policy(State& state, const request::ApplyPolicy& apply) {
  {
    const std::lock_guard lock(state.mutex);
    state.applied_policy = apply.policy;
  }
  TESSARIN_INFO("Applied the response policy.", {"read_only", apply.policy.read_only},
                {"network_access", apply.policy.network_access});
  return json::Value();
}

Result<json::Value> agent_page(State& state, const request::Agents& agents) {
  // The workspace id is fetched before locking, so the lock covers only building the page from the
  // directory.
  const std::string workspace = TRY(status::workspace_id());
  const std::lock_guard lock(state.mutex);
  return json::write(TRY(agents::page(state.agents, agents.cursor, workspace)));
}

Result<json::Value> report_agents(State& state, const request::ReportAgents& report) {
  const std::lock_guard lock(state.mutex);
  const double now = clock::now_millis();
  // Each agent the reporter stopped hosting has its unfinished pings failed while the same lock is
  // still held.
  for (const std::string& gone : state.agents.report(report.reporter, report.agents, now))
    state.pings.fail_unfinished_to(gone, "The agent is no longer hosted.");
  return json::Value();
}

Result<json::Value> hosted_pings(State& state, const request::HostedPings& hosted) {
  const std::lock_guard lock(state.mutex);
  // Pings are delivered only to the agents this reporter hosts at the moment of the request.
  const std::vector<std::string> recipients = state.agents.hosted_by(hosted.reporter);
  return json::write(state.pings.deliver(recipients, clock::now_millis()));
}

Result<json::Value> hosted_ping_failed(State& state, const request::HostedPingFailed& failed) {
  const std::lock_guard lock(state.mutex);
  // Any failure from pings.fail becomes the error reply; success answers with an empty value.
  TRY(state.pings.fail(failed.ping_id, failed.error));
  return json::Value();
}

Error not_unary(std::string_view command) {
  return Error::other(fmt::format("The {} request is not answered here.", command));
}

}  // namespace

Result<json::Value> answer(State& state, const daemon_process::Probe& probe,
                           const local_api::model::LocalRequest& request) {
  using Outcome = Result<json::Value>;
  return std::visit(
      [&](const auto& kind) -> Outcome {
        using Kind = std::decay_t<decltype(kind)>;
        // Each branch is chosen at compile time from the alternative's type; alternatives not
        // listed, such as shutdown, activity and mcp, fall through to the error.
        if constexpr (std::is_same_v<Kind, request::Probe>)
          return json::write(probe);
        else if constexpr (std::is_same_v<Kind, request::Status>)
          return answer_status(state);
        else if constexpr (std::is_same_v<Kind, request::ApplyPolicy>)
          return apply_policy(state, kind);
        else if constexpr (std::is_same_v<Kind, request::Agents>)
          return agent_page(state, kind);
        else if constexpr (std::is_same_v<Kind, request::McpTools>)
          return json::Value{{"tools", tools::catalog::list()}};
        else if constexpr (std::is_same_v<Kind, request::ReportAgents>)
          return report_agents(state, kind);
        else if constexpr (std::is_same_v<Kind, request::HostedPings>)
          return hosted_pings(state, kind);
        else if constexpr (std::is_same_v<Kind, request::HostedPingFailed>)
          return hosted_ping_failed(state, kind);
        else
          return not_unary(local_api::model::command(request));
      },
      request);
}

Result<tools::messages::McpBody> mcp_body(const request::Mcp& mcp) {
  tools::messages::McpBody body = TRY(json::read<tools::messages::McpBody>(mcp.body).context(
      "The body of the mcp request is not valid."));
  // Both bounds apply to the byte length: 1 to 128 bytes pass, and an empty session or a 129-byte
  // one is refused.
  if (body.session.empty() || body.session.size() > kMaxSessionBytes)
    return Error::other(
        fmt::format("The session of an mcp request must have 1 to {} bytes.", kMaxSessionBytes));
  return body;
}

json::Value tool_call(State& state, const request::Mcp& mcp, const tools::messages::McpBody& body) {
  // A body with no tool name is passed on as an empty string.
  return json::write(
      tool_calls::call(state, session_info(mcp, body), body.tool.value_or(""), body.arguments));
}

agents::SessionInfo session_info(const request::Mcp& mcp, const tools::messages::McpBody& body) {
  const auto& context = mcp.context;
  // context.codex_thread_id is preferred and context.claude_session_id is used only when it is
  // absent; the cwd comes from the body, not the context.
  return {
      .session = body.session,
      .client_name = context.name,
      .thread_id = context.codex_thread_id ? context.codex_thread_id : context.claude_session_id,
      .cwd = body.cwd};
}

}  // namespace tessarin::cli::daemon::handlers
