/*
 * Runs the real daemon under a temporary home and checks its local API end to end. The tests cover
 * the probe, status with its session files and policies, agent paging, and tool calls with the
 * activity events they publish. They also cover the size limits on replies, requests and activity
 * lines, shutdown by request or signal, one daemon per state directory, stale sockets, malformed
 * requests, and memory after floods of bad requests. Requests go through the client library, or
 * through raw_exchange when the exact bytes matter. tool_call builds the "mcp" requests that
 * `tessarin mcp` would send.
 */
#include <signal.h>

#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "activity.hpp"
#include "build_settings.hpp"
#include "cli_processes.hpp"
#include "daemon.hpp"
#include "daemon_process.hpp"
#include "limits.hpp"
#include "load/daemon_load.hpp"
#include "local_api/client.hpp"
#include "local_api/model.hpp"
#include "paths.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/local_api_server.hpp"
#include "support/temp_home.hpp"
#include "text.hpp"
#include "tools/messages.hpp"

namespace tessarin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace tools = cli::tools;
namespace client = local_api::client;
namespace request = local_api::model::request;
using activity::ActivityEvent;
using activity::ActivityPhase;
using daemon::DaemonStatus;
using local_api::model::AgentPage;
using local_api::model::LocalRequest;
using test::DaemonProcess;
using Clock = std::chrono::steady_clock;

// Every request gets a 10 s deadline.
Result<json::Value> ask(const DaemonProcess& daemon, const LocalRequest& request) {
  return client::request_at(daemon.socket(), request, Clock::now() + 10s);
}

// Throws with the error chain when the request fails and also when its data does not read as T, so
// a test shows which of the two went wrong.
template <class T>
T ask_for(const DaemonProcess& daemon, const LocalRequest& request) {
  const Result<json::Value> data = ask(daemon, request);
  if (!data) throw std::runtime_error(data.error().chain());
  const Result<T> record = json::read<T>(*data);
  if (!record) throw std::runtime_error(record.error().chain());
  return *record;
}

// Blocks on the stream until `count` events have arrived. If the stream ends sooner, it throws.
std::vector<ActivityEvent> next_events(client::LocalStream& stream, std::size_t count) {
  std::vector<ActivityEvent> events;
  while (events.size() < count) {
    Result<std::optional<ActivityEvent>> event = stream.next<ActivityEvent>();
    if (!event) throw std::runtime_error(event.error().chain());
    if (!*event) throw std::runtime_error("the activity stream ended");
    events.push_back(**event);
  }
  return events;
}

// Only the id and the name vary. Every other field is fixed, including the working status that
// PagesTheAgentsItKnows reads back as "working".
runtime::hosted::HostedAgent hosted(std::string id, std::string name) {
  return {std::move(id), std::move(name), std::nullopt,
          "/work",       "tests",         runtime::RuntimeStatus::working,
          1000};
}

// An "mcp" request as `tessarin mcp` makes it: a tool call, or without a tool its presence.
LocalRequest tool_call(std::string session, std::optional<std::string> tool,
                       json::Value arguments) {
  // The caller name "tester" and the working directory "/home/me/proj" come back in activity
  // events as the actor "tester (proj)".
  request::Mcp mcp;
  mcp.context.name = "tester";
  mcp.body = json::write(tools::messages::McpBody{std::move(session), "/home/me/proj",
                                                  std::move(tool), std::move(arguments)});
  return mcp;
}

class Daemon : public testing::Test {
 protected:
  // The daemon's state directory under the temporary HOME. The tests write session.toml and
  // config.toml here and read the socket and logs from here.
  fs::path state_dir() const { return home_.path() / ".local/share/tessarin"; }

  test::TempHome home_;
  // The daemons log with the default filter.
  const test::EnvGuard no_filter_{"TESSARIN_LOG", std::nullopt};
};

TEST_F(Daemon, AnswersProbeWithItsVersionAndCanonicalExecutable) {
  const DaemonProcess daemon;
  const auto probe = ask_for<daemon_process::Probe>(daemon, request::Probe{});
  EXPECT_EQ(probe.version, build_settings::kVersion);
  EXPECT_EQ(probe.executable, fs::canonical(test::cli_binary()).string());
}

TEST_F(Daemon, StatusTellsWorkspaceSignInAndRuntimes) {
  struct Case {
    std::string session_file;  // empty: no file
    std::vector<std::pair<std::string, std::string>> environment;
    std::string workspace;
    bool sign_in_required;
  };
  // The workspace id is padded with spaces, and the second case expects it back trimmed as "ws-1".
  const std::string signed_in =
      "workspaceId = \" ws-1 \"\n\n[user]\nid = \"u1\"\nemail = \"a@b.c\"\n";
  // No session file requires sign-in. TESSARIN_WORKSPACE overrides the file's id after trimming. A
  // signInError requires sign-in although a workspace is known. A blank override leaves no
  // workspace while the user still counts as signed in.
  const Case cases[] = {
      {"", {}, "", true},
      {signed_in, {}, "ws-1", false},
      {signed_in, {{"TESSARIN_WORKSPACE", " ws-env "}}, "ws-env", false},
      {"signInError = \"expired\"\n" + signed_in, {}, "ws-1", true},
      {"user = { id = \"u1\", email = \"a@b.c\" }\n", {{"TESSARIN_WORKSPACE", "  "}}, "", false},
  };
  // A fake codex executable in the home's bin directory; each case expects runtimes.codex true and
  // quenrivel false.
  test::write_fake_executable(home_.path() / ".local/bin/codex", "exit 0\n");
  for (const Case& c : cases) {
    // Each case starts without a session file and gets its own daemon.
    fs::remove(state_dir() / "session.toml");
    if (!c.session_file.empty()) test::write_file(state_dir() / "session.toml", c.session_file);
    const DaemonProcess daemon(c.environment);
    const auto status = ask_for<DaemonStatus>(daemon, request::Status{});
    EXPECT_EQ(status.workspace_id, c.workspace) << c.session_file;
    EXPECT_EQ(status.sign_in_required, c.sign_in_required) << c.session_file;
    EXPECT_TRUE(status.runtimes.codex);
    EXPECT_FALSE(status.runtimes.quenrivel);
    EXPECT_FALSE(status.last_sync_at);
    EXPECT_FALSE(status.last_sync_error);
  }
}

TEST_F(Daemon, StatusHoldsTheAppliedPolicyElseTheConfiguredOneElseTheDefault) {
  const DaemonProcess daemon;
  // Without `config.toml` the default policy is the one in force: read-only, no network.
  EXPECT_EQ(ask_for<DaemonStatus>(daemon, request::Status{}).effective_policy,
            (policy::ResponsePolicy{true, false}));

  // Written while the daemon runs; the very next status request reflects it.
  test::write_file(state_dir() / "config.toml", "read_only = false\nnetwork_access = true\n");
  EXPECT_EQ(ask_for<DaemonStatus>(daemon, request::Status{}).effective_policy,
            (policy::ResponsePolicy{false, true}));

  // A policy applied through the API takes precedence over config.toml.
  const Result<json::Value> applied = ask(daemon, request::ApplyPolicy{{true, true}});
  ASSERT_TRUE(applied) << applied.error().chain();
  EXPECT_EQ(ask_for<DaemonStatus>(daemon, request::Status{}).effective_policy,
            (policy::ResponsePolicy{true, true}));
}

TEST_F(Daemon, PagesTheAgentsItKnows) {
  const DaemonProcess daemon;
  std::vector<runtime::hosted::HostedAgent> agents;
  // 120 hosted agents, h000 to h119, all named "helper".
  for (int i = 0; i < 120; ++i) agents.push_back(hosted(fmt::format("h{:03}", i), "helper"));
  ASSERT_TRUE(ask(daemon, request::ReportAgents{runtime::Provider::claude, "host-a", agents}));
  // The list_agents call makes session s1 an agent too, so 121 are listed, in pages of 50, 50 and
  // 21.
  const Result<json::Value> called = ask(daemon, tool_call("s1", "list_agents", {}));
  ASSERT_TRUE(called) << called.error().chain();

  std::set<std::string> seen;
  std::vector<std::size_t> sizes;
  std::optional<std::string> cursor;
  do {
    const auto page = ask_for<AgentPage>(daemon, request::Agents{cursor});
    sizes.push_back(page.agents.size());
    for (const convex::AgentView& agent : page.agents) {
      EXPECT_TRUE(seen.insert(agent.id).second) << agent.id << " listed twice";
      ASSERT_TRUE(agent.runtime);
    }
    cursor = page.cursor;
  } while (cursor && sizes.size() < 10);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 21}));
  EXPECT_TRUE(seen.contains("s1") && seen.contains("h000") && seen.contains("h119"));

  // A new report replaces what the reporter hosted before.
  ASSERT_TRUE(ask(daemon, request::ReportAgents{
                              runtime::Provider::claude, "host-a", {hosted("h500", "solo")}}));
  const auto page = ask_for<AgentPage>(daemon, request::Agents{});
  // After the new report only s1 and h500 remain, with h500 second.
  ASSERT_EQ(page.agents.size(), 2u);
  EXPECT_EQ(page.agents[1].name, "solo");
  EXPECT_EQ(page.agents[1].runtime->status, "working");

  // A cursor the daemon did not issue fails the request, and the error quotes the cursor.
  const Result<json::Value> bad = ask(daemon, request::Agents{"not a cursor"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "tessarin daemon request failed: The agents cursor \"not a cursor\" is not valid.");
}

TEST_F(Daemon, ActivitySubscriberSeesTheEventsOfAToolCall) {
  const DaemonProcess daemon;
  ASSERT_TRUE(ask(
      daemon, request::ReportAgents{runtime::Provider::codex, "host-a", {hosted("h1", "helper")}}));
  // Subscribed before the tool calls, so their events reach this stream.
  Result<client::LocalStream> stream = client::subscribe(request::Activity{});
  ASSERT_TRUE(stream) << stream.error().chain();

  const auto result = ask_for<tools::messages::ToolResult>(
      daemon, tool_call("s1", "ping_agent", {{"agent", "helper"}, {"message", "build is green"}}));
  EXPECT_FALSE(result.is_error) << result.content[0].text;
  // An unknown agent is a failed tool result, with is_error set. The request itself still
  // succeeds.
  const auto failed = ask_for<tools::messages::ToolResult>(
      daemon, tool_call("s1", "ask_agent", {{"agent", "nobody"}, {"question", "?"}}));
  EXPECT_TRUE(failed.is_error);

  // Four events: the ping's started and completed, then the ask's started and failed. events[2] is
  // not examined.
  const std::vector<ActivityEvent> events = next_events(*stream, 4);
  EXPECT_EQ(events[0].phase, ActivityPhase::started);
  EXPECT_EQ(events[1].phase, ActivityPhase::completed);
  EXPECT_EQ(events[0].id, events[1].id);
  EXPECT_LE(events[0].at, events[1].at);
  for (const ActivityEvent& event : {events[0], events[1]}) {
    EXPECT_EQ(event.kind, activity::ActivityKind::tool_call);
    EXPECT_EQ(event.actor.name, "tester (proj)");
    EXPECT_EQ(event.peer, (activity::Endpoint{"helper", "h1"}));
    EXPECT_EQ(event.detail, "ping_agent");
  }
  EXPECT_EQ(events[3].phase, ActivityPhase::failed);
  // The failed ask found no agent, so its event names no peer. Its error quotes the name that was
  // asked for.
  EXPECT_EQ(events[3].peer, std::nullopt);
  EXPECT_NE(events[3].error.value_or("").find("\"nobody\""), std::string::npos);

  // The host collects the ping for its agent, and reports that it could not deliver it.
  const auto delivered =
      ask_for<std::vector<convex::PingView>>(daemon, request::HostedPings{"host-a"});
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].message, "build is green");
  EXPECT_EQ(delivered[0].recipient_agent_id, "h1");
  ASSERT_TRUE(ask(daemon, request::HostedPingFailed{delivered[0].id, "session crashed"}));
  const auto status = ask_for<DaemonStatus>(daemon, request::Status{});
  ASSERT_EQ(status.failed_pings.size(), 1u);
  EXPECT_EQ(status.failed_pings[0].error, "session crashed");
  // An unknown ping id makes the request itself fail.
  EXPECT_FALSE(ask(daemon, request::HostedPingFailed{"unknown", "x"}));
}

// The reply to an unknown tool quotes its name, so each `"` of the name sets its size by a
// fixed number of bytes and each other letter by one.
TEST_F(Daemon, AUnaryReplyFillsAFrameWithItsLineFeedAndNoMore) {
  const DaemonProcess daemon;
  // The frame size comes from limits, so the test follows whatever the wire limits are.
  const std::size_t frame = limits::wire().frame_bytes;
  const auto unknown_tool = [](std::size_t quotes, std::size_t letters) {
    return tool_call("s1", std::string(quotes, '"') + std::string(letters, 'x'), {});
  };
  const auto frame_of = [&](const LocalRequest& request) {
    return test::raw_exchange(daemon.socket(), client::request_line(request, std::nullopt));
  };
  // The size of the reply to an empty tool name, line feed included.
  const std::size_t bare = frame_of(unknown_tool(0, 0)).size();
  // The bytes one `"` adds to that reply.
  const std::size_t per_quote = frame_of(unknown_tool(1, 0)).size() - bare;
  // The tool's name for a reply of `size` bytes before its line feed.
  const auto reply_of_size = [&](std::size_t size) {
    // bare - 1 is the empty name's reply without its line feed. For example, with bare 201 and
    // per_quote 4, a size of 1000 gives grow 800: 200 quotes and no letters.
    const std::size_t grow = size - (bare - 1);
    return unknown_tool(grow / per_quote, grow % per_quote);
  };

  // frame - 1 bytes of reply plus the line feed fill one frame exactly.
  const LocalRequest fits = reply_of_size(frame - 1);
  EXPECT_EQ(frame_of(fits).size(), frame);
  const Result<json::Value> whole = ask(daemon, fits);
  ASSERT_TRUE(whole) << whole.error().chain();
  EXPECT_TRUE(json::read<tools::messages::ToolResult>(*whole)->is_error);

  // One byte more is refused as a whole: the request fails instead of getting a cut reply.
  const Result<json::Value> too_large = ask(daemon, reply_of_size(frame));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().chain(),
            "tessarin daemon request failed: The reply would be larger than 2097152 bytes.");
}

// A failed call quotes the agent's argument in the event's error, each `"` taking four bytes
// of the line: lines over a frame reach the desktop's reader shortened, cut between characters.
TEST_F(Daemon, ActivityLinesOverAFrameComeShortenedAndTheStreamGoesOn) {
  const DaemonProcess daemon;
  Result<client::LocalStream> stream = client::subscribe(request::Activity{});
  ASSERT_TRUE(stream) << stream.error().chain();
  const std::size_t frame = limits::wire().frame_bytes;
  const std::string_view marker = " [shortened]";

  // 100,000 copies of one four-byte UTF-8 sequence, 400,000 bytes in all.
  std::string emoji;
  for (int i = 0; i < 100'000; ++i) emoji += "\xF0\x9F\x98\x80";
  // The first name is quotes only, so the cut lands between whole one-byte characters.
  std::vector<std::string> names{std::string(1'000'000, '"')};
  // The cut falls among four-byte characters, at each offset within one.
  for (std::size_t offset = 1; offset <= 3; ++offset)
    names.push_back(std::string(450'000, '"') + std::string(offset, 'x') + emoji);

  for (const std::string& name : names) {
    (void)ask(daemon, tool_call("s1", "ask_agent", {{"agent", name}, {"question", "?"}}));
    const std::string quoted = "No agent has the id or name " + debug_quote(name) +
                               ". Call list_agents to see the agents you can reach.";
    const std::vector<ActivityEvent> events = next_events(*stream, 2);
    EXPECT_EQ(events[0].phase, ActivityPhase::started);
    EXPECT_EQ(events[0].detail, "ask_agent");
    EXPECT_EQ(events[1].phase, ActivityPhase::failed);
    EXPECT_EQ(events[1].id, events[0].id);
    EXPECT_EQ(events[1].detail, "ask_agent");
    const std::string error = events[1].error.value_or("");
    // The shortened error ends with the marker. The part kept before it is a prefix of the full
    // message.
    ASSERT_TRUE(error.ends_with(marker)) << error.substr(error.size() - 40);
    EXPECT_TRUE(quoted.starts_with(error.substr(0, error.size() - marker.size())));
    const std::size_t line = json::to_compact(json::write(events[1])).size();
    EXPECT_LT(line, frame);
    // Shortened by less than 64 bytes: the line stays under the frame but close to it.
    EXPECT_GT(line, frame - 64) << "shortened more than needed";
  }
}

TEST_F(Daemon, StopsOnShutdownRequestOrSignalWithStreamsOpen) {
  // The same checks run for a shutdown request and for SIGTERM, each on a fresh daemon.
  for (const bool by_signal : {false, true}) {
    DaemonProcess daemon;
    Result<client::LocalStream> activity = client::subscribe(request::Activity{});
    // A presence request, tool_call without a tool, which the daemon holds open.
    Result<client::LocalStream> presence = client::subscribe(tool_call("s1", std::nullopt, {}));
    ASSERT_TRUE(activity && presence);

    const auto asked = Clock::now();
    if (by_signal) {
      ASSERT_EQ(::kill(daemon.child().pid(), SIGTERM), 0);
    } else {
      const Result<json::Value> accepted = ask(daemon, request::Shutdown{});
      ASSERT_TRUE(accepted) << accepted.error().chain();
    }
    const auto status = daemon.wait_exit(8000ms);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(status->success()) << status->text();
    EXPECT_LT(Clock::now() - asked, 8s);
    // The socket file is removed on the way out.
    EXPECT_FALSE(fs::exists(daemon.socket()));
    const Result<std::optional<ActivityEvent>> after = activity->next<ActivityEvent>();
    // Either a read error or the end of the stream counts as ended.
    EXPECT_TRUE(!after || !*after) << "the stream should have ended";
  }
  // Both daemons logged to the client log, and nothing to the console: they ran detached.
  const std::string log = test::read_file(state_dir() / "logs/daemon.jsonl");
  EXPECT_NE(log.find(R"("msg":"Session started.","scope":"app","source":"service")"),
            std::string::npos)
      << log;
  // Info records pass the default filter.
  EXPECT_NE(log.find(R"("msg":"Shutting down on request.","scope":"daemon","source":"service )"),
            std::string::npos)
      << log;
  // The detached daemons wrote nothing to their standard output or error.
  EXPECT_EQ(test::read_file(state_dir() / "daemon.stderr.log"), "");
}

TEST_F(Daemon, OnePerStateDirectory) {
  const DaemonProcess first;
  runtime::process::Command second(test::cli_binary());
  second.arguments = {"daemon"};
  // In the same state directory as `first`, but started without TESSARIN_DAEMON_DETACHED.
  second.working_directory = state_dir();
  second.environment = {{"NO_COLOR", "1"}};
  const Result<runtime::process::Output> refused = runtime::process::run_captured(second, 10s);
  ASSERT_TRUE(refused) << refused.error().chain();
  // Refused with exit code 1, naming the running daemon's socket.
  EXPECT_EQ(refused->status.code(), 1);
  EXPECT_NE(refused->standard_error.find("Another tessarin daemon is already running at " +
                                         first.socket().string()),
            std::string::npos)
      << refused->standard_error;
  // Not started detached, it also logs to the console.
  EXPECT_NE(refused->standard_error.find("tessarin::daemon: The tessarin daemon stopped."),
            std::string::npos)
      << refused->standard_error;
  // The first daemon keeps serving after the refusal.
  EXPECT_TRUE(ask(first, request::Probe{}));
}

TEST_F(Daemon, TakesOverAStaleSocketButNoOtherFile) {
  const fs::path socket = state_dir() / "service.sock";
  // Made before any daemon starts. The daemon below still takes over this path and answers a
  // probe.
  test::make_stale_socket_file(socket);
  {
    const DaemonProcess daemon;
    EXPECT_TRUE(ask(daemon, request::Probe{}));
  }
  // A regular file at the socket path is not taken over. Listening fails, and the file's content
  // stays as it was.
  test::write_file(socket, "not a socket");
  runtime::process::Command command(test::cli_binary());
  command.arguments = {"daemon"};
  const Result<runtime::process::Output> refused = runtime::process::run_captured(command, 10s);
  ASSERT_TRUE(refused) << refused.error().chain();
  EXPECT_EQ(refused->status.code(), 1);
  EXPECT_NE(refused->standard_error.find("Could not listen on " + socket.string()),
            std::string::npos)
      << refused->standard_error;
  EXPECT_EQ(test::read_file(socket), "not a socket");
}

TEST_F(Daemon, BadRequestsGetErrorRepliesAndServingGoesOn) {
  DaemonProcess daemon;
  // Each case pairs the bytes sent with part of the error message expected. The 3 MiB case has no
  // line feed, and the empty case closes without sending anything. Every reply must still be JSON
  // with status "error".
  const std::pair<std::string, std::string> cases[] = {
      {"garbage\n", "The request is not valid.: syntax error"},
      {"{}\n", "The request is not valid.: missing field `command`"},
      {"[\"probe\"]\n", "The request is not valid.: invalid type: sequence"},
      {R"({"command":"fly"})"
       "\n",
       "The request is not valid.: unknown variant `fly`"},
      {R"({"command":"agents","cursor":5})"
       "\n",
       "invalid type: integer `5`, expected a string"},
      {R"({"command":"status","command":"probe"})"
       "\n",
       "duplicate field `command`"},
      {R"({"command":"mcp","context":{},"body":{"tool":"list_agents"}})"
       "\n",
       "The body of the mcp request is not valid.: missing field `session`"},
      {std::string(3 * 1024 * 1024, 'x'), "The request is larger than 2097152 bytes."},
      {"", "The request is not valid."},
  };
  for (const auto& [bytes, message] : cases) {
    const std::string reply = test::raw_exchange(daemon.socket(), bytes);
    const Result<json::Value> parsed = json::parse_strict(reply);
    ASSERT_TRUE(parsed) << bytes.substr(0, 40) << ": " << reply;
    EXPECT_EQ((*parsed)["status"], "error") << reply;
    EXPECT_NE((*parsed)["message"].get<std::string>().find(message), std::string::npos)
        << bytes.substr(0, 40) << ": " << reply;
  }
  // After all the bad input the same daemon still answers a probe.
  EXPECT_TRUE(ask(daemon, request::Probe{}));
  // try_wait gives no exit status, so the daemon is still running.
  EXPECT_FALSE(daemon.child().try_wait().value_or(std::nullopt));
}

TEST_F(Daemon, ReadsARequestLineOfUpToAFrame) {
  const DaemonProcess daemon;
  const std::size_t frame = limits::wire().frame_bytes;
  // White space may surround the JSON value; it pads a probe to the length wanted.
  const auto probe_of_length = [](std::size_t length) {
    // Spaces after the JSON object pad the line to `length` bytes before its line feed.
    std::string line = R"({"command":"probe"})";
    line.resize(length, ' ');
    return line + "\n";
  };
  // A line of exactly frame bytes is accepted and one more is refused, so the line feed does not
  // count toward the limit.
  const std::pair<std::string, std::string> cases[] = {
      {probe_of_length(frame), R"("status":"ok")"},
      {probe_of_length(frame + 1), "The request is larger than 2097152 bytes."},
  };
  for (const auto& [bytes, expected] : cases) {
    const std::string reply = test::raw_exchange(daemon.socket(), bytes);
    EXPECT_NE(reply.find(expected), std::string::npos) << bytes.size() << ": " << reply;
  }
}

TEST_F(Daemon, GivesBackTheMemoryOfLargeBadRequests) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "The sanitizer's allocator holds freed memory in quarantine.";
#endif
  DaemonProcess daemon;
  const std::vector<test::load::BadRequest> mix = test::load::bad_request_mix();
  // Each round sends 20 of every bad request in the mix, with 16 senders.
  const test::load::RoundOptions options{.requests = 20 * mix.size(), .idle = 50, .senders = 16};
  // Resident memory in KiB, measured before the rounds as the baseline.
  const std::size_t before = test::load::resident_kib(daemon.child().pid());
  for (int round = 0; round < 3; ++round)
    ASSERT_EQ(test::load::run_round(daemon.socket(), mix, options).error_replies, options.requests);
  // Kept by the allocator, the buffers and parse trees of these rounds come to hundreds of MiB.
  const std::size_t allowed_growth_kib = 64 * 1024;
  // Over three rounds the daemon may grow by less than 64 MiB.
  EXPECT_LT(test::load::resident_kib(daemon.child().pid()), before + allowed_growth_kib);
}

}  // namespace
}  // namespace tessarin
