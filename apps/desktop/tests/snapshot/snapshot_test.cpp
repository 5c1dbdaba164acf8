/*
 * Tests how the desktop snapshot is assembled and serialized to JSON. The snapshot gathers app
 * version, config path, autostart, saved policy, account, workspace, daemon, setup, agents, failed
 * pings and update state. Each test builds a fixture: a temporary HOME, a pinned environment, a
 * credential store, and a DesktopParts bundle. It then calls either the whole snapshot or one part
 * builder and compares compact JSON or fields. Daemon tests script replies by command name on a
 * local server bound to the socket path and check the requests it recorded, so call order is
 * pinned as well as output. Some failures abort the whole call, while others become error text
 * inside one part.
 */
#include "snapshot/snapshot.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/account.hpp"
#include "cli_processes.hpp"
#include "diagnostics/capture.hpp"
#include "json.hpp"
#include "paths.hpp"
#include "setup/status.hpp"
#include "support/credential_stores.hpp"
#include "support/desktop_parts.hpp"
#include "support/env_guard.hpp"
#include "support/local_api_server.hpp"
#include "support/signed_in.hpp"
#include "support/take.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop::snapshot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using auth::session::Session;
using test::FunctionReply;
using test::Script;

using test::take;

// Expected values are whole compact JSON strings, so key order and number formatting in the output
// are compared exactly, not just the parsed values.
std::string compact(const json::Value& value) {
  return json::to_compact(value);
}

// Produces the path as a JSON string literal, quotes and escaping included, so it can be spliced
// into an expected JSON text with fmt::format.
std::string quoted(const fs::path& path) {
  return compact(json::Value(path.string()));
}

// Parent directories are created first because a fresh temporary home has none of the state
// directories. The stream is a temporary, so it is flushed and closed at the end of the statement,
// before any snapshot reads the file. An empty view still leaves an empty file.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The parts of a fresh HOME that every snapshot reads: no agent tools on PATH, a WorkOS
// client id, no forced workspace.
struct Environment {
  // Declared before the guards because members initialize in declaration order, and the PATH guard
  // reads this directory's path while it is constructed.
  test::TempDir empty_path;
  // An empty directory on PATH means no agent tool is found on disk, so setup detection depends
  // only on what the daemon reports.
  test::EnvGuard path{"PATH", empty_path.path().string()};
  test::EnvGuard client_id{"TESSARIN_WORKOS_CLIENT_ID", "client_test"};
  // A nullopt value unsets the variable for the guard's lifetime.
  test::EnvGuard no_workspace{"TESSARIN_WORKSPACE", std::nullopt};
};

// The home is declared first, so it exists before the environment, session and parts are built and
// is destroyed after them. The session's in-memory credential store is default-constructed, and
// the tests treat it as signed out.
struct SignedOut {
  test::TempHome home;
  Environment environment;
  Session session = take(
      Session::with_client_id("client_test", std::make_shared<test::MemoryCredentialStore>()));
  test::DesktopParts parts{session};

  // The cursor is forwarded to the daemon's agents request; in
  // OnlineDaemonWithAgentsAndFailedPings, "c2" appears in the recorded request. The Result is
  // returned unwrapped so failure tests can inspect the error.
  Result<DesktopSnapshot> build(std::optional<std::string> cursor = std::nullopt) {
    return snapshot(parts.app(), *parts.desktop, *parts.controller, std::move(cursor));
  }
};

// A daemon that answers on the state directory's socket.
struct Daemon {
  // The socket path is resolved from the current environment, so a Daemon must be created after
  // the fixture that sets HOME.
  test::LocalApiServer server{take(paths::socket_path())};
};

// One failed ping in the daemon's wire form. It serves both as the scripted input and as the
// expected output, so the snapshot must pass it through field for field.
constexpr std::string_view kPing =
    R"({"id":"p1","kind":"ask","senderAgentId":"a1","senderName":"Ada","recipientAgentId":"a2",)"
    R"("recipientName":"Bob","message":"Hi?","status":"failed","deliveryStatus":"failed",)"
    R"("createdAt":1700000000000.0,"deliveredAt":null,"response":null,"responseThreadId":null,)"
    R"("respondedAt":null,"error":"Bob is offline.","acknowledgedAt":null,)"
    R"("senderAcknowledgedAt":null})";
// One agent record, used the same way as kPing: as the daemon's reply and as the expected entry in
// the snapshot's agents list.
constexpr std::string_view kAgent =
    R"({"id":"a1","workspaceId":"w1","name":"Ada","description":null,)"
    R"("createdAt":1700000000000.0,"runtime":null})";

// The argument is spliced in as raw JSON, so callers pass either a quoted string or null;
// status_data("null") yields "failedPingsError":null. Doubled braces are fmt escapes for literal
// braces, and the first {} places kPing inside failedPings.
std::string status_data(std::string_view failed_pings_error) {
  return fmt::format(
      R"({{"workspaceId":"w1","effectivePolicy":{{"read_only":false,"network_access":true}},)"
      R"("lastSyncAt":1700000000123.5,"lastSyncError":"Sync paused.","signInRequired":true,)"
      R"("runtimes":{{"codex":true,"claude":false,"quenrivel":false,"errors":["claude: not found"]}},)"
      R"("failedPings":[{}],"failedPingsError":{}}})",
      kPing, failed_pings_error);
}

// With no Daemon, nothing listens on the socket, so the daemon part falls back to the controller's
// not-started text. Without config.toml, the policy is read-only with no network access. The setup
// part is computed separately and compared verbatim, so this test only checks that it is embedded
// unchanged.
TEST(Snapshot, SignedOutWithoutDaemon) {
  SignedOut signed_out;
  const fs::path config = signed_out.home.path() / ".local/share/tessarin/config.toml";
  // Computed before the build with the same empty PATH and no daemon; equality with the embedded
  // setup relies on both seeing the same environment.
  const std::string setup = compact(take(setup::status::to_json(take(setup::status::status()))));

  const DesktopSnapshot built = take(signed_out.build());

  EXPECT_EQ(compact(take(to_json(built))),
            fmt::format(R"({{"appVersion":"0.14.0","configPath":{},"autostart":false,)"
                        R"("policy":{{"readOnly":true,"networkAccess":false}},)"
                        R"("account":{{"configured":true,"user":null,"error":null}},)"
                        R"("workspace":{{"available":false,"selectedId":null,"current":null,)"
                        R"("memberships":[],"error":null}},)"
                        R"("daemon":{{"state":"offline","detail":"The daemon has not started yet.",)"
                        R"("lastSyncAt":null,"lastSyncError":null,"signInRequired":false,)"
                        R"("runtimes":null,"errors":[],"effectivePolicy":null}},)"
                        R"("setup":{},"agents":[],"agentsCursor":null,"failedPings":[],)"
                        R"("activity":[],"update":{{"ready":null,"error":null}}}})",
                        quoted(config), setup));
}

// A config with both flags flipped from the defaults comes out as PolicySnapshot{false, true}. The
// shell's autostart flag and a published update-check failure appear in the snapshot as given.
TEST(Snapshot, SavedPolicyAndLaunchAtLoginAndUpdate) {
  SignedOut signed_out;
  write_file(signed_out.home.path() / ".local/share/tessarin/config.toml",
             "read_only = false\nnetwork_access = true\n");
  signed_out.parts.shell.autostart = true;
  signed_out.parts.update->publish_check_failure("The update server is unreachable.");

  const DesktopSnapshot built = take(signed_out.build());

  EXPECT_EQ(built.policy, (PolicySnapshot{false, true}));
  EXPECT_TRUE(built.autostart);
  EXPECT_EQ(built.update.error, "The update server is unreachable.");
}

// A recorded sign-in error is reported as the account error behind a fixed prefix. Even with a
// saved workspaceId, the workspace part equals a default WorkspaceSnapshot.
TEST(Snapshot, RecordedSignInErrorLeavesTheWorkspaceEmpty) {
  SignedOut signed_out;
  write_file(signed_out.home.path() / ".local/share/tessarin/session.toml",
             "workspaceId = \"w1\"\nsignInError = \"invalid_grant\"\n");

  const DesktopSnapshot built = take(signed_out.build());

  EXPECT_EQ(compact(to_json(built.account)),
            R"({"configured":true,"user":null,"error":"The tessarin sign-in has expired; )"
            R"(sign in again. WorkOS said: invalid_grant"})");
  EXPECT_EQ(built.workspace, WorkspaceSnapshot{});
}

// Counts the readings of the token: each one is a round trip to the keyring, every poll.
class CountingStore final : public auth::session::CredentialStore {
 public:
  explicit CountingStore(std::optional<std::string> token) : token_(std::move(token)) {}
  Result<std::optional<std::string>> load() override {
    ++loads;
    return token_;
  }
  Result<void> save(std::string_view token) override {
    token_ = std::string(token);
    return {};
  }
  Result<void> clear() override {
    token_.reset();
    return {};
  }

  // Public so the test can assert the read count directly after a snapshot.
  int loads = 0;

 private:
  std::optional<std::string> token_;
};

// Covers no token, no token with a recorded error, and a token with a cached user table. In each
// case, building the account part calls load exactly once. Each case gets its own home and store,
// so the count of 1 belongs to that one call.
TEST(Snapshot, TheAccountPartReadsTheTokenOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::string_view session_file;
    std::string_view account;
  };
  const Case cases[] = {
      {"signed out", std::nullopt, "", R"({"configured":true,"user":null,"error":null})"},
      {"expired", std::nullopt, "signInError = \"invalid_grant\"\n",
       R"({"configured":true,"user":null,"error":"The tessarin sign-in has expired; sign in )"
       R"(again. WorkOS said: invalid_grant"})"},
      {"signed in", "refresh-1", "[user]\nid = \"u1\"\nemail = \"ada@example.com\"\n",
       R"({"configured":true,"user":{"id":"u1","email":"ada@example.com","name":null},)"
       R"("error":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    Environment environment;
    // An empty session_file still writes an empty session.toml, so every case reads an existing
    // file.
    write_file(home.path() / ".local/share/tessarin/session.toml", c.session_file);
    auto store = std::make_shared<CountingStore>(c.token);
    const Session session = take(Session::with_client_id("client_test", store));

    EXPECT_EQ(compact(to_json(account_snapshot(session))), c.account);
    EXPECT_EQ(store->loads, 1);
  }
}

// These errors propagate out of build as a failed Result instead of being folded into a part's
// error field.
TEST(Snapshot, FailuresThatFailTheWholeCall) {
  struct Case {
    std::string_view name;
    std::optional<std::string> home;  // relative to the temporary home; none unsets HOME
    std::string_view config;          // written as config.toml when not empty
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"no home", std::nullopt, "", "HOME"},
      {"relative home", "relative/home", "", "HOME"},
      {"policy not TOML", "", "read_only = \n", "Failed to parse tessarin policy file"},
      {"policy of the wrong shape", "", "read_only = \"yes\"\nnetwork_access = false\n",
       "tessarin policy file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedOut signed_out;
    if (!c.config.empty())
      write_file(signed_out.home.path() / ".local/share/tessarin/config.toml", c.config);
    // Maps each case to HOME: nullopt unsets it, an empty string means the temporary home itself,
    // and any other string is used verbatim, so "relative/home" tests a relative HOME.
    const std::optional<std::string> home =
        c.home ? std::optional(c.home->empty() ? signed_out.home.path().string() : *c.home)
               : std::nullopt;
    // Declared after the fixture, so the fixture was built under the normal temporary home. The
    // override is undone when the guard is destroyed, which happens before the fixture is
    // destroyed.
    const test::EnvGuard home_guard("HOME", home);

    const Result<DesktopSnapshot> built = signed_out.build();

    ASSERT_FALSE(built.has_value());
    // A substring match on the whole error chain, so surrounding context text may change. The full
    // chain is printed when the match fails.
    EXPECT_NE(built.error().chain().find(c.message), std::string::npos) << built.error().chain();
  }
}

// Maps a controller status to the daemon part when the probe has failed. Offline and Failed keep
// their own text as detail. Starting gets fixed text. Running is reported offline, with the probe
// error after a fixed prefix.
TEST(Snapshot, EachControllerStatusWhenTheDaemonDoesNotAnswer) {
  const Error failure = Error::other("Could not connect to the daemon.");
  struct Case {
    service::ControllerStatus status;
    DaemonState state;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {service::Offline{"Sign in to start syncing."}, DaemonState::offline,
       "Sign in to start syncing."},
      {service::Starting{}, DaemonState::starting,
       "Starting the daemon and waiting for its private endpoint."},
      {service::Running{}, DaemonState::offline,
       "Local daemon probe failed: Could not connect to the daemon."},
      {service::Failed{"Could not spawn: No such file."}, DaemonState::error,
       "Could not spawn: No such file."},
  };
  for (const Case& c : cases) {
    const DaemonSnapshot daemon = daemon_from_controller(c.status, failure);
    EXPECT_EQ(daemon.state, c.state);
    EXPECT_EQ(daemon.detail, c.detail);
    // Compares everything from lastSyncAt onward, checking that every daemon-supplied field is
    // empty or null when the probe failed. State and detail are checked separately above.
    EXPECT_EQ(compact(to_json(daemon)).substr(compact(to_json(daemon)).find(",\"lastSyncAt\"")),
              R"(,"lastSyncAt":null,"lastSyncError":null,"signInRequired":false,)"
              R"("runtimes":null,"errors":[],"effectivePolicy":null})");
  }
}

// With no listener, the status probe fails, so no agent list is requested and no cursor is
// returned.
TEST(Snapshot, NoDaemonShowsTheControllersStatusAndAsksForNoAgents) {
  SignedOut signed_out;
  const DaemonPart part = daemon_snapshot(*signed_out.parts.controller, std::nullopt);

  EXPECT_EQ(part.daemon.state, DaemonState::offline);
  EXPECT_EQ(part.daemon.detail, "The daemon has not started yet.");
  EXPECT_TRUE(part.agents.empty());
  EXPECT_FALSE(part.agents_cursor.has_value());
}

// The status reply's failedPingsError becomes the only entry in daemon.errors. Its effectivePolicy
// keys come out renamed from read_only and network_access to readOnly and networkAccess. The
// caller's cursor "c2" goes out, and the daemon's "c3" comes back as agentsCursor.
TEST(Snapshot, OnlineDaemonWithAgentsAndFailedPings) {
  SignedOut signed_out;
  Daemon daemon;
  daemon.server.on("status", Script::ok(status_data("\"Could not list failed pings.\"")));
  daemon.server.on("agents", Script::ok(fmt::format(R"({{"agents":[{}],"cursor":"c3"}})", kAgent)));

  const DesktopSnapshot built = take(signed_out.build("c2"));
  const json::Value written = take(to_json(built));

  EXPECT_EQ(compact(written["daemon"]),
            R"({"state":"online","detail":"Connected to the per-user supervisor.",)"
            R"("lastSyncAt":1700000000123.5,"lastSyncError":"Sync paused.","signInRequired":true,)"
            R"("runtimes":{"codex":true,"claude":false,"quenrivel":false,)"
            R"("errors":["claude: not found"]},"errors":["Could not list failed pings."],)"
            R"("effectivePolicy":{"readOnly":false,"networkAccess":true}})");
  EXPECT_EQ(compact(written["agents"]), fmt::format("[{}]", kAgent));
  EXPECT_EQ(compact(written["agentsCursor"]), R"("c3")");
  EXPECT_EQ(compact(written["failedPings"]), fmt::format("[{}]", kPing));
  // Exactly two requests, in order: status first, then agents carrying the caller's cursor.
  const std::vector<std::string> requests = daemon.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with(R"({"command":"status",)")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with(R"({"command":"agents","cursor":"c2",)")) << requests[1];
  // The daemon can run Codex, so the setup counts it as detected.
  ASSERT_FALSE(built.setup.agents.empty());
  // With PATH empty, the only way an agent counts as installed is the daemon's runtimes report;
  // only the one marked true is installed.
  for (const setup::status::AgentStatus& agent : built.setup.agents)
    EXPECT_EQ(agent.installed, agent.id == "codex") << agent.id;
}

TEST(Snapshot, UnreadableDaemonStatusFallsBackToTheController) {
  SignedOut signed_out;
  Daemon daemon;
  // signInRequired has the wrong type, so the reply cannot be read as a status.
  daemon.server.on("status", Script::ok(R"({"signInRequired":"yes"})"));

  const DaemonPart part = daemon_snapshot(*signed_out.parts.controller, std::nullopt);

  // An unreadable status is treated like no answer: the state comes from the controller.
  EXPECT_EQ(part.daemon.state, DaemonState::offline);
  EXPECT_EQ(daemon.server.requests().size(), 1u);  // no agent request after a failed status
}

// Timings set a deadline per step. The agents step pauses 2s against a 100ms limit, and the error
// uses the step's own text with the limit in seconds, so 100ms reads "0.1 seconds". Status answers
// well within its 1s, and its failedPingsError is null, so the timeout is the only error.
TEST(Snapshot, SlowDaemonIsCutOffWithTheStepsOwnText) {
  SignedOut signed_out;
  Daemon daemon;
  daemon.server.on("status", Script::ok(status_data("null")));
  daemon.server.on("agents", Script().pause(2s));
  const Timings timings{.daemon_status = 1s, .agents = 100ms};

  const DaemonPart part = daemon_snapshot(*signed_out.parts.controller, std::nullopt, timings);

  EXPECT_EQ(part.daemon.errors,
            std::vector<std::string>{
                "Could not load the workspace's agents: Loading the workspace's agents timed out "
                "after 0.1 seconds."});
}

// Logging follows transitions, not calls. The sequence here is success, boom, boom, bang, success,
// success. It logs a warning when the failure text changes, nothing on a repeated identical
// failure, and one info line on the first success after a failure.
TEST(Snapshot, AgentListFailureIsLoggedOnceAndItsRecoveryOnce) {
  SignedOut signed_out;
  Daemon daemon;
  daemon.server.on("status", Script::ok(status_data("\"Could not list failed pings.\"")));
  daemon.server.on("agents", Script::ok(R"({"agents":[]})"));
  (void)daemon_snapshot(*signed_out.parts.controller, std::nullopt);  // starts from no failure
  const diagnostics::Capture capture("tessarin_desktop_lib::snapshot=info");
  const auto snapshot_errors = [&] {
    return daemon_snapshot(*signed_out.parts.controller, std::nullopt).daemon.errors;
  };

  daemon.server.on("agents", Script::error("boom"));
  const std::vector<std::string> expected = {
      "Could not list failed pings.",
      "Could not load the workspace's agents: tessarin daemon request failed: boom"};
  EXPECT_EQ(snapshot_errors(), expected);
  // Same failure text again, so this call adds no log line.
  EXPECT_EQ(snapshot_errors(), expected);
  // A different failure text counts as a new failure and logs a second warning.
  daemon.server.on("agents", Script::error("bang"));
  (void)snapshot_errors();
  daemon.server.on("agents", Script::ok(R"({"agents":[]})"));
  EXPECT_EQ(snapshot_errors(), std::vector<std::string>{"Could not list failed pings."});
  (void)snapshot_errors();

  std::vector<std::string> logged;
  for (const diagnostics::Captured& event : capture.events())
    logged.push_back(fmt::format("{} {}", diagnostics::level_name(event.level), event.record.message));
  EXPECT_EQ(logged, (std::vector<std::string>{"WARN Could not load the workspace's agents.",
                                              "WARN Could not load the workspace's agents.",
                                              "INFO Loading the workspace's agents works again."}));
}

// A signed-in user whose backend lists the workspaces "a" and "b".
struct SignedInDesk {
  explicit SignedInDesk(std::string_view session_file, state::Services services = {}) {
    write_file(signed_in.home.path() / ".local/share/tessarin/session.toml", session_file);
    signed_in.backend.script("users:me", FunctionReply::returns(
        R"({"id":"u1","email":"ada@example.com","billing":{"plan":"free","granted":false}})"));
    signed_in.backend.script(
        "workspaces:listMine",
        FunctionReply::returns(fmt::format(R"({{"workspaces":[{},{}],"isDone":true,"continueCursor":""}})",
                                           workspace("a"), workspace("b"))));
    if (!services.connect)
      services.connect = [this](const Session& session) {
        return account::Account::connect(session, signed_in.options());
      };
    services.refresh = signed_in.refresh();
    parts = std::make_unique<test::DesktopParts>(signed_in.session, std::move(services));
  }

  // The id fills both id and name, so workspace("a") has id "a" and name "Workspace a".
  static std::string workspace(std::string_view id) {
    return fmt::format(
        R"({{"id":"{}","name":"Workspace {}","teamId":null,"syncError":null,"memberCount":1.0,)"
        R"("admin":true,"billing":{{"plan":"free","trialEndsAt":null,"subscriptionStatus":null,)"
        R"("seats":null,"currentPeriodEnd":null,"cancelAtPeriodEnd":null,"granted":false,)"
        R"("grantExpiresAt":null,"founderNumber":null}}}})",
        id, id);
  }

  test::SignedIn signed_in;
  Environment environment;
  // Held by pointer because it can only be built in the constructor body, after the backend is
  // scripted.
  std::unique_ptr<test::DesktopParts> parts;
};

// The user table goes after workspaceId and a blank line; in TOML, keys written after a [user]
// header belong to that table, so workspaceId must come first.
constexpr std::string_view kUser = "[user]\nid = \"u1\"\nemail = \"ada@example.com\"\n";

// Selects "b". The current workspace is b's record, and memberships keep the backend's order, a
// then b.
TEST(Snapshot, SignedInWithoutDaemon) {
  SignedInDesk desk(fmt::format("workspaceId = \"b\"\n\n{}", kUser));

  const json::Value written = take(to_json(take(
      snapshot(desk.parts->app(), *desk.parts->desktop, *desk.parts->controller, std::nullopt))));

  EXPECT_EQ(compact(written["account"]),
            R"({"configured":true,"user":{"id":"u1","email":"ada@example.com","name":null},)"
            R"("error":null})");
  EXPECT_EQ(compact(written["workspace"]),
            fmt::format(R"({{"available":true,"selectedId":"b","current":{},"memberships":[{},{}],)"
                        R"("error":null}})",
                        SignedInDesk::workspace("b"), SignedInDesk::workspace("a"),
                        SignedInDesk::workspace("b")));
  EXPECT_EQ(compact(written["daemon"]["state"]), R"("offline")");
}

// A new user: signed in, a workspace chosen, no agent tools and no `config.toml`. The real
// daemon enforces the default policy and must say so, or the dashboard reports the saved
// policy as not active, with nothing the user can do about it.
TEST(Snapshot, TheRealDaemonConfirmsTheDefaultPolicyOnAFreshHome) {
  // Runs a real daemon process against a home with no config.toml. The snapshot's default policy,
  // read-only with no network, must match the policy the daemon reports as enforced.
  SignedInDesk desk(fmt::format("workspaceId = \"a\"\n\n{}", kUser));
  const test::DaemonProcess daemon;

  const DesktopSnapshot built = take(
      snapshot(desk.parts->app(), *desk.parts->desktop, *desk.parts->controller, std::nullopt));

  // Checks the precondition that no config file exists, so the policy under test is the default.
  ASSERT_FALSE(fs::exists(built.config_path));
  EXPECT_EQ(built.daemon.state, DaemonState::online) << built.daemon.detail;
  EXPECT_EQ(built.policy, (PolicySnapshot{true, false}));
  EXPECT_EQ(built.daemon.effective_policy, built.policy);
}

TEST(Snapshot, WorkspacePartBySelectionAndBackend) {
  // A connect that always fails, so the workspace list can never be loaded.
  const auto unreachable = [](const Session&) -> Result<account::Account> {
    return Error::other("Could not authenticate the tessarin Convex connection.");
  };
  struct Case {
    std::string_view name;
    std::string session_file;
    state::Connect connect;  // empty: the fake backend
    bool available;
    std::optional<std::string> selected_id;
    std::optional<std::string> current_id;
    std::size_t memberships;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"no selection", std::string(kUser), {}, true, std::nullopt, std::nullopt, 2, std::nullopt},
      {"selection gone", fmt::format("workspaceId = \"gone\"\n\n{}", kUser), {}, true, "gone",
       std::nullopt, 2, "The selected workspace is no longer available; pick another workspace."},
      {"backend unreachable", fmt::format("workspaceId = \"a\"\n\n{}", kUser), unreachable, false,
       "a", std::nullopt, 0, "Could not authenticate the tessarin Convex connection."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty refresh here is replaced by the fixture's. An empty connect selects the fake
    // backend.
    SignedInDesk desk(c.session_file, state::Services{.refresh = {}, .connect = c.connect});

    const WorkspaceSnapshot workspace =
        workspace_snapshot(*desk.parts->desktop, account_snapshot(desk.signed_in.session));

    EXPECT_EQ(workspace.available, c.available);
    EXPECT_EQ(workspace.selected_id, c.selected_id);
    // Compares the current workspace by id only, treating an absent one as nullopt.
    EXPECT_EQ(workspace.current ? std::optional(workspace.current->id) : std::nullopt, c.current_id);
    EXPECT_EQ(workspace.memberships.size(), c.memberships);
    EXPECT_EQ(workspace.error, c.error);
  }
}

}  // namespace
}  // namespace tessarin::desktop::snapshot
