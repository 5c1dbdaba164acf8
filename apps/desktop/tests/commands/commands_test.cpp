/*
 * Drives the command table and invoke_handler through the shell double. Commands are invoked by
 * name with JSON arguments and answered as a Result, a CommandError or a Refusal, and the double's
 * recorded calls show what each command did. Desk wires the parts of a signed-out desktop on a
 * fresh HOME into a Supplied record and starts the shell with the handler. Supplied is shared, so
 * a test can fill it in after start.
 */
#include "commands/commands.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/account.hpp"
#include "commands/arguments.hpp"
#include "diagnostics/capture.hpp"
#include "lib.hpp"
#include "paths.hpp"
#include "support/credential_stores.hpp"
#include "support/desktop_parts.hpp"
#include "support/env_guard.hpp"
#include "support/local_api_server.hpp"
#include "support/signed_in.hpp"
#include "support/take.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop::commands {
namespace {

using namespace std::chrono_literals;
using auth::session::Session;
using shell::Answer;

// Upper bound for any answer: a command that never answers fails the test with "no answer" instead
// of hanging it.
constexpr auto kWait = 20s;

using test::take;

Answer wait_for(std::future<Answer> answer) {
  if (answer.wait_for(kWait) != std::future_status::ready) throw std::runtime_error("no answer");
  return answer.get();
}

// The CommandError envelope for failures that are not retryable, which is what every failing
// command here reports.
Json command_error(std::string_view operation, std::string_view message) {
  return Json{{"operation", operation}, {"message", message}, {"retryable", false}};
}

// The handler over the managed state of a signed-out user on a fresh HOME.
struct Desk {
  // Fills each Supplied member from the parts before starting, so the handler finds its managed
  // state.
  Desk() {
    supplied->shell = &parts.shell;
    supplied->desktop = parts.desktop;
    supplied->controller = parts.controller;
    supplied->update = parts.update;
    supplied->activity = parts.activity;
    start();
  }
  // Starts over a given Supplied, which may be left incomplete to test missing state.
  explicit Desk(std::shared_ptr<Supplied> given) : supplied(std::move(given)) { start(); }

  void start() {
    shell::App app;
    // The handler holds the shared Supplied, so later changes to it are seen by later calls.
    app.on_invoke = invoke_handler(supplied);
    if (!parts.shell.start(std::move(app))) throw std::runtime_error("the shell did not start");
  }

  Answer call(std::string command, Json arguments = Json::object()) {
    return wait_for(parts.shell.invoke(std::move(command), std::move(arguments)));
  }

  // Calls the shell double received, other than those of its own start.
  std::vector<std::string> service_calls() {
    std::vector<std::string> calls;
    for (std::string& call : parts.shell.calls())
      if (!call.starts_with("window") && !call.starts_with("setup")) calls.push_back(std::move(call));
    return calls;
  }

  // Members are built in declaration order. The fresh HOME and a PATH naming an empty directory
  // come first, so no program is found on PATH; then the client id and an unset workspace; then
  // the session, and the parts built over it.
  test::TempHome home;
  test::TempDir empty_path;
  test::EnvGuard path{"PATH", empty_path.path().string()};
  test::EnvGuard client_id{"TESSARIN_WORKOS_CLIENT_ID", "client_test"};
  test::EnvGuard no_workspace{"TESSARIN_WORKSPACE", std::nullopt};
  Session session =
      take(Session::with_client_id("client_test", std::make_shared<test::MemoryCredentialStore>()));
  test::DesktopParts parts{session};
  std::shared_ptr<Supplied> supplied = std::make_shared<Supplied>();
};

// Pins the registration order of the whole table, so adding or moving a command means updating
// this list.
TEST(Commands, RegistersTheDashboardsCommandsInOrder) {
  std::vector<std::string_view> names;
  for (const Command& command : table()) names.push_back(command.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "client_log", "export_logs", "open_url", "set_autostart", "restart_daemon",
                       "apply_update", "quit_after_uninstall", "uninstall_tessarin", "install_cli",
                       "install_integrations", "select_workspace", "open_billing",
                       "set_workspace_members", "workspace_members", "create_workspace",
                       "create_team", "leave_workspace", "refresh_memberships",
                       "management_token", "sign_out", "sign_in_cancel", "sign_in_poll",
                       "sign_in_start", "desktop_snapshot"}));
}

TEST(Commands, OnlyExactNamesAreServed) {
  Desk desk;
  // Matching is exact and case-sensitive: a trailing space or an empty name is unknown, and no
  // refusal reaches the services.
  for (const std::string name : {"Open_URL", "open_url_now", "open", "desktop_snapshot ", ""}) {
    const Answer answer = desk.call(name, Json{{"url", "https://example.com"}});
    EXPECT_EQ(answer.kind, Answer::Kind::Refusal) << name;
    EXPECT_EQ(answer.value, Json(shell::unknown_command_text(name)));
  }
  EXPECT_TRUE(desk.service_calls().empty());
}

TEST(Commands, ArgumentsAreCheckedBeforeAnyCommandCode) {
  struct Case {
    std::string command;
    Json arguments;
    std::string refusal;
  };
  // A null value counts as missing, and a wrong type is refused naming the JSON type it got.
  const std::vector<Case> cases = {
      {"open_url", Json::object(), "The command open_url needs the argument url."},
      {"open_url", Json{{"url", nullptr}}, "The command open_url needs the argument url."},
      {"open_url", Json{{"url", 5}}, "The argument url of the command open_url must be a string, not number."},
      {"set_autostart", Json{{"enabled", "true"}},
       "The argument enabled of the command set_autostart must be true or false, not string."},
      {"desktop_snapshot", Json{{"agentCursor", Json::array()}},
       "The argument agentCursor of the command desktop_snapshot must be a string or null, not array."},
  };
  Desk desk;
  for (const Case& c : cases) {
    const Answer answer = desk.call(c.command, c.arguments);
    EXPECT_EQ(answer.kind, Answer::Kind::Refusal) << c.arguments;
    EXPECT_EQ(answer.value, Json(c.refusal));
  }
  EXPECT_TRUE(desk.service_calls().empty());
}

TEST(Commands, ArgumentReaders) {
  const Json arguments = {{"absent_is_null", nullptr}, {"cursor", "c1"}, {"ids", {"a", "b"}},
                          {"mixed", {"a", 1}}, {"flag", false}};
  // optional_string treats a missing key and null alike. strings refuses a mixed array, naming its
  // type as array, and refuses null too.
  EXPECT_EQ(take(arguments::optional_string(arguments, "c", "missing")), std::nullopt);
  EXPECT_EQ(take(arguments::optional_string(arguments, "c", "absent_is_null")), std::nullopt);
  EXPECT_EQ(take(arguments::optional_string(arguments, "c", "cursor")), "c1");
  EXPECT_EQ(take(arguments::strings(arguments, "c", "ids")), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(take(arguments::boolean(arguments, "c", "flag")));

  const Result<std::vector<std::string>> mixed = arguments::strings(arguments, "c", "mixed");
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error().chain(),
            "The argument mixed of the command c must be an array of strings, not array.");
  EXPECT_FALSE(arguments::strings(arguments, "c", "absent_is_null").has_value());
}

TEST(Commands, ExtraKeysChangeNothing) {
  Desk desk;
  // The unknown workspaceId key is ignored, and the double records set_autostart with its flag.
  const Answer answer = desk.call("set_autostart", Json{{"enabled", true}, {"workspaceId", "w1"}});
  EXPECT_EQ(answer.kind, Answer::Kind::Result);
  EXPECT_EQ(answer.value, Json());
  EXPECT_EQ(desk.service_calls(), std::vector<std::string>{"set_autostart true"});
}

TEST(Commands, OpenUrlOpensOnlyHttpsAddresses) {
  struct Case {
    std::string url;
    std::optional<std::string> refusal;  // none: handed to the opener
  };
  const std::vector<Case> cases = {
      {"https://example.com/billing?x=1", std::nullopt},
      {"https://", std::nullopt},
      {"http://example.com", R"(Refusing to open "http://example.com": only https addresses are allowed.)"},
      {"HTTPS://EXAMPLE.COM", R"(Refusing to open "HTTPS://EXAMPLE.COM": only https addresses are allowed.)"},
      {"https:/", R"(Refusing to open "https:/": only https addresses are allowed.)"},
      {"file:///etc/\"x\"\n", R"(Refusing to open "file:///etc/\"x\"\n": only https addresses are allowed.)"},
  };
  for (const Case& c : cases) {
    Desk desk;
    const Answer answer = desk.call("open_url", Json{{"url", c.url}});
    if (c.refusal) {
      EXPECT_EQ(answer.kind, Answer::Kind::CommandError) << c.url;
      EXPECT_EQ(answer.value, command_error("open_url", *c.refusal));
      EXPECT_TRUE(desk.service_calls().empty());
    } else {
      EXPECT_EQ(answer.kind, Answer::Kind::Result) << c.url;
      EXPECT_EQ(desk.service_calls(), std::vector<std::string>{"open_url " + c.url});
    }
  }
}

TEST(Commands, OpenUrlReportsTheOpenersFailure) {
  Desk desk;
  desk.parts.shell.open_url_answer = Error::other("No application handles https addresses.");
  const Answer answer = desk.call("open_url", Json{{"url", "https://example.com"}});
  EXPECT_EQ(answer.kind, Answer::Kind::CommandError);
  EXPECT_EQ(answer.value, command_error("open_url", "No application handles https addresses."));
}

TEST(Commands, SetAutostartWritesAndRemovesTheEntry) {
  Desk desk;
  EXPECT_EQ(desk.call("set_autostart", Json{{"enabled", true}}).kind, Answer::Kind::Result);
  EXPECT_TRUE(desk.parts.shell.autostart);
  EXPECT_EQ(desk.call("set_autostart", Json{{"enabled", false}}).kind, Answer::Kind::Result);
  EXPECT_FALSE(desk.parts.shell.autostart);
}

TEST(Commands, QuitAfterUninstallOnlyOnceAnUninstallCompleted) {
  Desk desk;
  // Without a completed uninstall the call fails and no exit is recorded.
  const Answer early = desk.call("quit_after_uninstall");
  EXPECT_EQ(early.kind, Answer::Kind::CommandError);
  EXPECT_EQ(early.value,
            command_error("quit_after_uninstall", "No completed uninstall report is available."));
  desk.parts.shell.drain();  // the double records an exit on its main thread
  EXPECT_EQ(desk.parts.shell.exit_status(), std::nullopt);

  desk.parts.desktop->mark_uninstall_complete();
  const Answer done = desk.call("quit_after_uninstall");
  EXPECT_EQ(done.kind, Answer::Kind::Result);
  // The drain lets the double record the exit before it is read; the status must be 0.
  desk.parts.shell.drain();
  EXPECT_EQ(desk.parts.shell.exit_status(), 0);
}

TEST(Commands, AMissingManagedStateRefusesTheCall) {
  // Supplied has only the shell set, and only after start. With no desktop state the handler
  // refuses the call instead of failing the command.
  auto supplied = std::make_shared<Supplied>();
  Desk desk(supplied);
  supplied->shell = &desk.parts.shell;
  const Answer answer = desk.call("desktop_snapshot");
  EXPECT_EQ(answer.kind, Answer::Kind::Refusal);
  EXPECT_EQ(answer.value, Json("The desktop state is not available yet; try again in a moment."));
}

TEST(Commands, EachSpanCarriesAFreshTrace) {
  Desk desk;
  // Captures the library's info-level events, so the failure warnings and their span fields are
  // recorded.
  const diagnostics::Capture capture("tessarin_desktop_lib=info");
  // Signed out, both fail in the account routine's token step, inside their spans.
  EXPECT_EQ(desk.call("refresh_memberships").kind, Answer::Kind::CommandError);
  EXPECT_EQ(desk.call("refresh_memberships").kind, Answer::Kind::CommandError);
  EXPECT_EQ(desk.call("open_url", Json{{"url", "http://x"}}).kind, Answer::Kind::CommandError);

  std::vector<std::optional<std::string>> traces;
  for (const diagnostics::Captured& event : capture.events()) {
    if (event.record.message != "A dashboard command failed.") continue;
    const auto trace = event.record.fields.find("trace");
    traces.push_back(trace == event.record.fields.end()
                         ? std::nullopt
                         : std::optional(trace->second.get<std::string>()));
  }
  // Each refresh logs inside a span whose 32-character trace differs from the other one, while
  // open_url logs its failure with no trace field.
  ASSERT_EQ(traces.size(), 3u);
  ASSERT_TRUE(traces[0] && traces[1]);
  EXPECT_EQ(traces[0]->size(), 32u);
  EXPECT_NE(traces[0], traces[1]);
  EXPECT_EQ(traces[2], std::nullopt);  // open_url has no span
}

TEST(Commands, RefreshMembershipsWhileSignedOutFailsInTheTokenStep) {
  Desk desk;
  const Answer answer = desk.call("refresh_memberships");
  EXPECT_EQ(answer.kind, Answer::Kind::CommandError);
  EXPECT_EQ(answer.value["operation"], "refresh_memberships");
  // The expected message is the session's own access_token failure, so the command passes that
  // error on unchanged.
  const Result<std::string> token = desk.session.access_token(false).wait();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(answer.value["message"], Json(token.error().chain()));
}

TEST(Commands, RefreshMembershipsRecordsTheUser) {
  test::SignedIn signed_in;
  test::TempDir empty_path;
  const test::EnvGuard path("PATH", empty_path.path().string());
  // A signed-in session with a stored user record and scripted users:me and users:ensureMe.
  // Supplied holds only the desktop, which is enough for this command.
  std::ofstream(signed_in.home.path() / ".local/share/tessarin/session.toml")
      << "[user]\nid = \"u1\"\nemail = \"ada@example.com\"\n";
  signed_in.backend.script("users:me", test::FunctionReply::returns(
      R"({"id":"u1","email":"ada@example.com","billing":{"plan":"free","granted":false}})"));
  signed_in.backend.script("users:ensureMe", test::FunctionReply::returns(R"("u1")"));
  test::DesktopParts parts(signed_in.session,
                           state::Services{.refresh = signed_in.refresh(),
                                           .connect = [&](const Session& session) {
                                             return account::Account::connect(session,
                                                                              signed_in.options());
                                           }});
  auto supplied = std::make_shared<Supplied>(Supplied{.desktop = parts.desktop});
  shell::App app;
  app.on_invoke = invoke_handler(supplied);
  ASSERT_TRUE(parts.shell.start(std::move(app)));

  const Answer answer = wait_for(parts.shell.invoke("refresh_memberships"));

  EXPECT_EQ(answer.kind, Answer::Kind::Result) << answer.value;
  std::size_t ensured = 0;
  for (const test::ReceivedMessage& message : signed_in.backend.messages())
    if (message.text.find("users:ensureMe") != std::string::npos) ++ensured;
  // users:ensureMe must be sent exactly once for one refresh.
  EXPECT_EQ(ensured, 1u);
}

TEST(Commands, RestartDaemonWhileSignedOutRecordsWhyNothingRuns) {
  Desk desk;
  // The restart succeeds as a command while the controller goes offline for sign-in.
  const Answer answer = desk.call("restart_daemon");
  EXPECT_EQ(answer.kind, Answer::Kind::Result);
  EXPECT_EQ(desk.parts.controller->status(),
            service::ControllerStatus(service::Offline{std::string(service::kSignInRequired)}));
}

TEST(Commands, SnapshotRunsAsATaskAndAnswersWithTheWholeRecord) {
  Desk desk;
  test::LocalApiServer daemon(take(paths::socket_path()));
  // The fake daemon on the socket pauses for two seconds on status, which keeps the snapshot task
  // waiting.
  daemon.on("status", test::Script().pause(2s));

  std::future<Answer> answer = desk.parts.shell.invoke("desktop_snapshot", Json{{"agentCursor", nullptr}});
  // The handler has returned and the main thread is free while the daemon keeps the task
  // waiting.
  desk.parts.shell.drain();
  // The answer is still pending after the drain, so the handler has returned and the snapshot runs
  // off the main thread.
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);

  const Answer given = wait_for(std::move(answer));
  EXPECT_EQ(given.kind, Answer::Kind::Result);
  // The snapshot's key order is fixed, and appVersion is the library's own version string.
  std::vector<std::string> keys;
  for (const auto& [key, value] : given.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "configPath", "autostart", "policy",
                                            "account", "workspace", "daemon", "setup", "agents",
                                            "agentsCursor", "failedPings", "activity", "update"}));
  EXPECT_EQ(given.value["appVersion"], Json(lib::app_version().to_string()));
}

}  // namespace
}  // namespace tessarin::desktop::commands
