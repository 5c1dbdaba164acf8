/*
 * Carries out one agent tool call under the state lock and reports it on the activity feed. call
 * touches the caller's agent record, builds a Call and hands it to run, which picks the tool
 * handler from the catalog. Each handler reads its arguments, works on the agents and pings held
 * in State, and may set the call's peer. Only after the handler returns are the started and the
 * completed or failed events published, so both carry the peer the handler found. The outcome,
 * success or error, becomes the tool result text.
 */
#include "daemon/tool_calls.hpp"

#include <ctime>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "clock.hpp"
#include "text.hpp"
#include "tools/catalog.hpp"
#include "uuid.hpp"

namespace tessarin::cli::daemon::tool_calls {
namespace {

using activity::ActivityEvent;
using activity::Endpoint;
using agents::Agent;
using pings::PingView;
using tools::catalog::Tool;

struct PingArguments {
  std::string agent;
  std::string message;
};
// The record name appears in argument errors through read_arguments; each member is bound to its
// JSON key.
constexpr auto json_record(json::Tag<PingArguments>) {
  return json::record("ping_agent arguments", json::field<&PingArguments::agent>("agent"),
                      json::field<&PingArguments::message>("message"));
}

struct AskArguments {
  std::string agent;
  std::string question;
};
constexpr auto json_record(json::Tag<AskArguments>) {
  return json::record("ask_agent arguments", json::field<&AskArguments::agent>("agent"),
                      json::field<&AskArguments::question>("question"));
}

struct ReadAnswerArguments {
  std::string ping_id;
};
constexpr auto json_record(json::Tag<ReadAnswerArguments>) {
  return json::record("read_answer arguments",
                      json::field<&ReadAnswerArguments::ping_id>("pingId"));
}

struct AnswerArguments {
  std::string ping_id;
  std::string answer;
};
constexpr auto json_record(json::Tag<AnswerArguments>) {
  return json::record("answer_ping arguments", json::field<&AnswerArguments::ping_id>("pingId"),
                      json::field<&AnswerArguments::answer>("answer"));
}

// One call in progress, under the state lock.
struct Call {
  // caller is the agent record returned by touch, and arguments is either the given object or an
  // empty one owned by call, so a Call must not outlive call.
  State& state;
  const Agent& caller;
  const json::Value& arguments;
  // Milliseconds taken once when the call starts; every ping the call creates or reads uses this
  // time.
  double now;
  std::optional<Endpoint> peer;  // set once the call names another agent
};

// "2026-12-17T04:00:25Z": agents read times better as text than as epoch milliseconds. fmt
// writes a time point in local time, so the time is broken down in UTC first.
std::string time_text(double millis) {
  // The division keeps whole seconds: 1500.9 ms becomes 1 s, so fractions of a second are dropped.
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(static_cast<std::time_t>(millis / 1000)));
}

Endpoint endpoint(const Agent& agent) {
  return {agent.name, agent.thread_id};
}

// The other party of a ping, which may have left since.
Endpoint endpoint(const State& state, const std::string& id, const std::string& name) {
  // A departed agent keeps its name from the ping but has no thread id.
  if (const Agent* agent = state.agents.by_id(id)) return endpoint(*agent);
  return {name, std::nullopt};
}

json::Value agent_json(const std::string& id, const std::string& name) {
  return {{"id", id}, {"name", name}};
}

template <class T>
Result<T> read_arguments(const json::Value& arguments) {
  // On failure the record name prefixes the reason, as in "Invalid ping_agent arguments: ...".
  Result<T> read = json::read<T>(arguments);
  if (read) return read;
  return Error::other(
      fmt::format("Invalid {}: {}.", json::Codec<T>::kSpec.name, read.error().chain()));
}

Result<std::string> checked_text(std::string_view what, std::string text) {
  // Whitespace-only text counts as empty, but the size limit is checked on the untrimmed text,
  // which is also what is returned.
  if (trim_whitespace(text).empty()) return Error::other(fmt::format("The {} is empty.", what));
  if (text.size() > kMaxTextBytes)
    return Error::other(fmt::format("The {} is longer than {} bytes.", what, kMaxTextBytes));
  return text;
}

// The agent that the call addresses, which becomes the call's peer.
Result<const Agent*> addressed(Call& call, std::string_view id_or_name) {
  // An unknown id or name fails here with the error from find, and the call gets no peer.
  const Agent* agent = TRY(call.state.agents.find(id_or_name));
  // Checked before the peer is set, so a call addressed to its own caller is reported without a
  // peer.
  if (agent->id == call.caller.id) return Error::other("That is you; address another agent.");
  call.peer = endpoint(*agent);
  return agent;
}

Result<json::Value> list_agents(Call& call) {
  json::Value agents = json::Value::array();
  for (const Agent* agent : call.state.agents.all()) {
    if (agent->id == call.caller.id) continue;
    agents.push_back({{"id", agent->id},
                      {"name", agent->name},
                      {"cwd", agent->cwd},
                      {"status", agent->status},
                      {"currentWork", agent->current_work},
                      {"lastActiveAt", time_text(agent->last_active_at)}});
  }
  json::Value you = agent_json(call.caller.id, call.caller.name);
  you["inboxMessages"] = call.state.pings.inbox_size(call.caller.id);
  return json::Value{{"you", std::move(you)}, {"agents", std::move(agents)}};
}

// The text is checked before the recipient is looked up, so a call with empty text fails without a
// peer; the returned pointer refers to the ping inside state.pings and is read while the lock is
// still held.
Result<const PingView*> send(Call& call, runtime::PingKind kind, std::string_view recipient,
                             std::string_view what, std::string text) {
  text = TRY(checked_text(what, std::move(text)));
  const Agent* agent = TRY(addressed(call, recipient));
  return &call.state.pings.send(kind, call.caller, *agent, std::move(text), call.now);
}

Result<json::Value> ping_agent(Call& call) {
  auto arguments = TRY(read_arguments<PingArguments>(call.arguments));
  const PingView* ping = TRY(send(call, runtime::PingKind::ping, arguments.agent, "message",
                                  std::move(arguments.message)));
  return json::Value{{"pingId", ping->id},
                     {"to", agent_json(ping->recipient_agent_id, ping->recipient_name)},
                     {"status", "sent"}};
}

Result<json::Value> ask_agent(Call& call) {
  auto arguments = TRY(read_arguments<AskArguments>(call.arguments));
  const PingView* ping = TRY(send(call, runtime::PingKind::ask, arguments.agent, "question",
                                  std::move(arguments.question)));
  return json::Value{{"pingId", ping->id},
                     {"to", agent_json(ping->recipient_agent_id, ping->recipient_name)},
                     {"status", "pending"},
                     {"next", "Call read_answer with this pingId later to get the answer."}};
}

// Reading an answer names the ping's recipient as the peer, looked up again because that agent may
// have left.
Result<json::Value> read_answer(Call& call) {
  const auto arguments = TRY(read_arguments<ReadAnswerArguments>(call.arguments));
  const PingView ping =
      TRY(call.state.pings.read_answer(arguments.ping_id, call.caller.id, call.now));
  call.peer = endpoint(call.state, ping.recipient_agent_id, ping.recipient_name);
  // The agent sees three states: waiting for the answer, answered, or failed.
  const bool waiting = ping.status != "answered" && ping.status != "failed";
  json::Value result = {{"pingId", ping.id},
                        {"to", agent_json(ping.recipient_agent_id, ping.recipient_name)},
                        {"text", ping.message},
                        {"status", waiting ? "pending" : ping.status},
                        {"readByAgent", ping.delivered_at.has_value()}};
  // answer, answeredAt and error appear only when the ping has them.
  if (ping.response) result["answer"] = *ping.response;
  if (ping.responded_at) result["answeredAt"] = time_text(*ping.responded_at);
  if (ping.error) result["error"] = *ping.error;
  return result;
}

Result<json::Value> read_inbox(Call& call) {
  json::Value messages = json::Value::array();
  std::size_t questions_shown = 0;
  for (const PingView& ping : call.state.pings.read_inbox(call.caller.id, call.now)) {
    const bool question = ping.kind == runtime::PingKind::ask;
    // Only questions are subtracted below; plain pings shown here are not counted.
    questions_shown += question ? 1 : 0;
    messages.push_back({{"pingId", ping.id},
                        {"kind", question ? "question" : "ping"},
                        {"from", agent_json(ping.sender_agent_id, ping.sender_name)},
                        {"text", ping.message},
                        {"sentAt", time_text(ping.created_at)}});
  }
  // Example: if the inbox size after this read is 5 and 2 questions were shown, notShownYet is 3.
  const std::size_t waiting = call.state.pings.inbox_size(call.caller.id) - questions_shown;
  return json::Value{{"messages", std::move(messages)}, {"notShownYet", waiting}};
}

Result<json::Value> answer_ping(Call& call) {
  auto arguments = TRY(read_arguments<AnswerArguments>(call.arguments));
  // The answer text is checked before the ping is looked up, so an empty answer fails even for an
  // unknown ping id.
  std::string text = TRY(checked_text("answer", std::move(arguments.answer)));
  const PingView ping =
      TRY(call.state.pings.answer(arguments.ping_id, call.caller, std::move(text), call.now));
  // For an answer the peer is the ping's sender, who may have left.
  call.peer = endpoint(call.state, ping.sender_agent_id, ping.sender_name);
  return json::Value{{"pingId", ping.id},
                     {"to", agent_json(ping.sender_agent_id, ping.sender_name)},
                     {"status", ping.status}};
}

Result<json::Value> run(Call& call, std::string_view tool) {
  const std::optional<Tool> known = tools::catalog::find(tool);
  if (!known) return Error::other(fmt::format("There is no tool {}.", debug_quote(tool)));
  switch (*known) {
    case Tool::list_agents: return list_agents(call);
    case Tool::ping_agent: return ping_agent(call);
    case Tool::ask_agent: return ask_agent(call);
    case Tool::read_answer: return read_answer(call);
    case Tool::read_inbox: return read_inbox(call);
    case Tool::answer_ping: return answer_ping(call);
  }
  // Reached only for a value outside the listed tools.
  return Error::other("unreachable");
}

// Both events of one call share the id, which is how the started and ended events are paired.
ActivityEvent event(const std::string& id, double at, activity::ActivityPhase phase,
                    const Call& call, std::string_view tool) {
  return {.id = id,
          .at = at,
          .kind = activity::ActivityKind::tool_call,
          .phase = phase,
          .actor = endpoint(call.caller),
          .peer = call.peer,
          .detail = std::string(tool),
          .error = std::nullopt};
}

}  // namespace

tools::messages::ToolResult call(State& state, const agents::SessionInfo& caller,
                                 std::string_view tool,
                                 const std::optional<json::Value>& arguments) {
  // The lock is held through the tool run and both publishes, so calls never interleave on the
  // state.
  const std::lock_guard lock(state.mutex);
  const double started_at = clock::now_millis();
  const json::Value no_arguments = json::Value::object();
  Call call{state, state.agents.touch(caller, started_at, true),
            arguments ? *arguments : no_arguments, started_at, std::nullopt};
  // The tool runs before either event is published, so the started event already carries the peer.
  const Result<json::Value> outcome = run(call, tool);

  const std::string id = uuid::v4_hex();
  state.feed.publish(event(id, started_at, activity::ActivityPhase::started, call, tool));
  ActivityEvent ended = event(
      id, clock::now_millis(),
      outcome ? activity::ActivityPhase::completed : activity::ActivityPhase::failed, call, tool);
  if (!outcome) ended.error = outcome.error().chain();
  state.feed.publish(ended);

  // A failed call is still a normal tool result, marked as an error.
  if (!outcome) return tools::messages::text_result(outcome.error().chain(), true);
  return tools::messages::text_result(json::to_pretty(*outcome));
}

}  // namespace tessarin::cli::daemon::tool_calls
