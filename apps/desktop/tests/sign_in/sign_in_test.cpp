// The device sign-in and its commands against the fake WorkOS and the fake backend: the
// pending login's rules, a whole sign-in that ends with the real daemon running, and
// sign-out.

#include "sign_in/sign_in.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account/account.hpp"
#include "auth/session.hpp"
#include "auth/workos.hpp"
#include "cli_processes.hpp"
#include "clock.hpp"
#include "commands/commands.hpp"
#include "commands/supplied.hpp"
#include "daemon_process.hpp"
#include "paths.hpp"
#include "service/daemon_controller.hpp"
#include "state/desktop_state.hpp"
#include "state/pending_login.hpp"
#include "support/credential_stores.hpp"
#include "support/daemon_timings.hpp"
#include "support/env_guard.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_shell.hpp"
#include "support/fake_workos.hpp"
#include "support/local_api_server.hpp"
#include "support/take.hpp"
#include "support/temp_home.hpp"
#include "update/state.hpp"

namespace tessarin::desktop::sign_in {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using auth::session::Session;
using auth::workos::DeviceLogin;
using shell::Answer;
using shell::Json;
using test::FunctionReply;
using test::ScriptedReply;

constexpr auto kAnswerWait = 30s;
constexpr std::string_view kOneWorkspace =
    R"({"workspaces":[{"id":"w1","name":"Ada's","memberCount":1,"admin":true,)"
    R"("billing":{"plan":"free","granted":false}}],"isDone":true,"continueCursor":""})";
constexpr std::string_view kNoWorkspaces = R"({"workspaces":[],"isDone":true,"continueCursor":""})";

using test::take;

std::string outcome(const Result<DeviceLoginState>& result) {
  return result ? std::string(name(*result)) : result.error().chain();
}

ScriptedReply workos_reply(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
  return ScriptedReply{status, {{"Content-Type", "application/json"}}, std::move(body), delay};
}

ScriptedReply refusal(std::string_view code, std::optional<std::string_view> description = {}) {
  return workos_reply(400, test::workos_error_body(code, description));
}

ScriptedReply authorization(std::string_view device_code) {
  const Json body = {{"device_code", device_code},
                     {"user_code", "WXYZ-1234"},
                     {"verification_uri", "https://auth.example.com/device"},
                     {"verification_uri_complete", "https://auth.example.com/device?code=WXYZ"},
                     {"expires_in", 300},
                     {"interval", 5}};
  return workos_reply(200, body.dump());
}

// An approval whose tokens nothing may save.
ScriptedReply approval(std::chrono::milliseconds delay) {
  const Json body = {{"access_token", test::unsigned_jwt(R"({"sub":"user_01LATE"})")},
                     {"refresh_token", "refresh-late"},
                     {"user", {{"id", "user_01LATE"}, {"email", "late@example.com"}}}};
  return workos_reply(200, body.dump(), delay);
}

// A signed-out user on a temporary HOME, with the desktop's managed state over a
// file-backed credential store, WorkOS and the backend faked. The daemon's tool is missing
// unless a test gives the real one.
class SignInTest : public ::testing::Test {
 public:
  SignInTest() {
    workos.rotate();
    backend.script("users:me", FunctionReply::returns("null"));
    backend.script("users:ensureMe", FunctionReply::returns(R"("user_01FAKE")"));
    backend.script("workspaces:listMine", FunctionReply::returns(std::string(kOneWorkspace)));
  }

  ~SignInTest() override {
    clock::set_now_for_testing(std::nullopt);
    (void)daemon_process::stop_running(test::quick_daemon_timings());
  }

  std::shared_ptr<state::DesktopState> desktop_state(const Session& over,
                                                     state::Timings timings = {}) {
    const auth::session::Refresh refresh = [base = workos.base()](std::string id,
                                                                  std::string token) {
      return auth::workos::refresh_at(base, id, token);
    };
    return std::make_shared<state::DesktopState>(
        over, state::Services{.refresh = refresh,
                              .connect =
                                  [refresh](const Session& session) {
                                    return account::Account::connect(session, {.refresh = refresh});
                                  },
                              .workos_origin = workos.origin()},
        timings);
  }

  void use_tool(const fs::path& tool) {
    controller = std::make_shared<service::DaemonController>(session, tool, test::quick_daemon_timings());
  }

  DeviceLogin start_login(std::string_view device_code = "device-1") {
    workos.script_device_authorization(authorization(device_code));
    return take(start(*desktop));
  }

  std::optional<DeviceLogin> pending() {
    return desktop->pending_login().with(
        [](const std::optional<DeviceLogin>& login) { return login; });
  }

  std::future<Result<DeviceLoginState>> poll_later() {
    return std::async(std::launch::async, [this] { return poll(*desktop, *controller); });
  }

  // The device codes of the token requests so far.
  std::vector<std::string> polled_codes() const {
    std::vector<std::string> codes;
    for (const test::RecordedRequest& request : workos.requests()) {
      if (request.target != test::FakeWorkos::kTokenPath) continue;
      for (const auto& [key, value] : test::form_fields(request.body))
        if (key == "device_code") codes.push_back(value);
    }
    return codes;
  }

  void wait_for_token_requests(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (polled_codes().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(polled_codes().size(), count);
  }

  void serve() {
    supplied->shell = &shell;
    supplied->desktop = desktop;
    supplied->controller = controller;
    supplied->update = update;
    shell::App app;
    app.on_invoke = commands::invoke_handler(supplied);
    ASSERT_TRUE(shell.start(std::move(app)));
  }

  Answer call(std::string command) {
    std::future<Answer> answer = shell.invoke(std::move(command));
    if (answer.wait_for(kAnswerWait) != std::future_status::ready)
      throw std::runtime_error("no answer");
    return answer.get();
  }

  const test::TempHome home;
  const test::EnvGuard no_workspace{"TESSARIN_WORKSPACE", std::nullopt};
  test::FakeWorkos workos;
  test::FakeBackend backend;
  const test::EnvGuard deployment{"TESSARIN_CONVEX_URL", backend.url()};
  const std::shared_ptr<test::FileCredentialStore> store =
      std::make_shared<test::FileCredentialStore>(home.path() / "keyring-item");
  const Session session = take(Session::with_client_id("client_test", store));
  std::shared_ptr<state::DesktopState> desktop = desktop_state(session);
  std::shared_ptr<service::DaemonController> controller =
      std::make_shared<service::DaemonController>(session, home.path() / "missing/tessarin",
                                                  test::quick_daemon_timings());
  std::shared_ptr<update::UpdateState> update = std::make_shared<update::UpdateState>();
  test::FakeShell shell;
  std::shared_ptr<commands::Supplied> supplied = std::make_shared<commands::Supplied>();
};

TEST_F(SignInTest, APollWithoutAPendingLoginFailsWithoutARequest) {
  EXPECT_EQ(outcome(poll(*desktop, *controller)), "No sign-in is in progress.");
  EXPECT_TRUE(polled_codes().empty());
}

TEST_F(SignInTest, ALoginAtOrPastItsExpiryEndsWithoutARequest) {
  for (const double past : {0.0, 1.0}) {
    const DeviceLogin login = start_login();
    clock::set_now_for_testing(login.expires_at + past);
    EXPECT_EQ(outcome(poll(*desktop, *controller)), "expired") << past;
    EXPECT_EQ(pending(), std::nullopt);
    EXPECT_EQ(outcome(poll(*desktop, *controller)), "No sign-in is in progress.");
    clock::set_now_for_testing(std::nullopt);
  }
  EXPECT_TRUE(polled_codes().empty());
}

TEST_F(SignInTest, WorkosRepliesDecideWhetherTheLoginStays) {
  struct Case {
    ScriptedReply reply;
    std::string outcome;
    bool stays;
  };
  const std::vector<Case> cases = {
      {refusal("authorization_pending"), "pending", true},
      {refusal("slow_down"), "slowdown", true},
      {refusal("access_denied"), "denied", false},
      {refusal("expired_token"), "expired", false},
      {refusal("invalid_client", "Unknown client."),
       "WorkOS sign-in failed: invalid_client (Unknown client.)", true},
      {workos_reply(502, "<html>Bad gateway</html>"),
       "WorkOS returned an unreadable sign-in error.: ", true},
  };
  for (const Case& c : cases) {
    const DeviceLogin login = start_login();
    workos.script_token(c.reply);
    EXPECT_TRUE(outcome(poll(*desktop, *controller)).starts_with(c.outcome)) << c.outcome;
    // Kept means kept as it was, the interval included.
    EXPECT_EQ(pending(), c.stays ? std::optional(login) : std::nullopt) << c.outcome;
    cancel(*desktop);
  }
  EXPECT_EQ(polled_codes(), std::vector<std::string>(cases.size(), "device-1"));
}

TEST_F(SignInTest, AFailedRequestIsAskedAgainWithTheSameCode) {
  start_login("device-7");
  workos.script_token(workos_reply(500, "oops"));
  workos.script_token(refusal("authorization_pending"));
  EXPECT_FALSE(poll(*desktop, *controller).has_value());
  EXPECT_EQ(outcome(poll(*desktop, *controller)), "pending");
  EXPECT_EQ(polled_codes(), (std::vector<std::string>{"device-7", "device-7"}));
}

TEST_F(SignInTest, ALoginCancelledOrReplacedDuringItsPollIsDeniedAndItsTokensNeverSaved) {
  struct Case {
    std::string meanwhile;
    std::function<void(SignInTest&)> act;
    std::optional<std::string> pending_code;
  };
  const std::vector<Case> cases = {
      {"cancel", [](SignInTest& t) { cancel(*t.desktop); }, std::nullopt},
      {"start again", [](SignInTest& t) { t.start_login("device-2"); }, "device-2"},
  };
  std::size_t requests = 0;
  for (const Case& c : cases) {
    start_login("device-1");
    workos.script_token(approval(400ms));
    std::future<Result<DeviceLoginState>> polled = poll_later();
    wait_for_token_requests(++requests);
    c.act(*this);

    EXPECT_EQ(outcome(polled.get()), "denied") << c.meanwhile;
    const std::optional<DeviceLogin> left = pending();
    EXPECT_EQ(left ? std::optional(left->device_code) : std::nullopt, c.pending_code);
    EXPECT_EQ(take(store->load()), std::nullopt);
    EXPECT_EQ(take(Session::profile()), std::nullopt);
    cancel(*desktop);
  }
}

TEST_F(SignInTest, PollsIssuedTogetherRunOneAfterTheOther) {
  start_login();
  workos.script_token(workos_reply(400, test::workos_error_body("access_denied"), 300ms));
  std::future<Result<DeviceLoginState>> first = poll_later();
  std::future<Result<DeviceLoginState>> second = poll_later();
  std::vector<std::string> outcomes = {outcome(first.get()), outcome(second.get())};
  std::ranges::sort(outcomes);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"No sign-in is in progress.", "denied"}));
  EXPECT_EQ(polled_codes().size(), 1u);
}

TEST_F(SignInTest, AnApprovalIsSavedEvenWhenALaterStepFails) {
  struct Case {
    std::string_view workspaces;
    std::string outcome;  // the start of it
    std::optional<std::string> workspace;
    service::ControllerStatus status;
  };
  const std::vector<Case> cases = {
      // The missing tool cannot start for the chosen workspace.
      {kOneWorkspace, "Could not start the tessarin daemon", "w1", service::Failed{}},
      {kNoWorkspaces, "complete", std::nullopt,
       service::Offline{std::string(service::kNoWorkspace)}},
  };
  for (const Case& c : cases) {
    backend.script("workspaces:listMine", FunctionReply::returns(std::string(c.workspaces)));
    ASSERT_TRUE(Session::set_workspace_id("w-old"));
    workos.script_device_sign_in(0);
    take(start(*desktop));

    const std::string answer = outcome(poll(*desktop, *controller));

    EXPECT_TRUE(answer.starts_with(c.outcome)) << answer;
    EXPECT_EQ(pending(), std::nullopt);
    EXPECT_EQ(take(Session::profile()).value().email, "ada@example.com");
    EXPECT_TRUE(take(session.is_signed_in()));
    EXPECT_EQ(take(Session::workspace_id()), c.workspace);
    EXPECT_EQ(controller->status().index(), c.status.index()) << answer;
    if (std::holds_alternative<service::Offline>(c.status)) {
      EXPECT_EQ(controller->status(), c.status);
    }
  }
}

TEST_F(SignInTest, ASignInCutOffAtItsLimitLeavesTheSelectionToTheUser) {
  desktop = desktop_state(session, {.request = 300ms});
  backend.script("workspaces:listMine", FunctionReply::unanswered());
  workos.script_device_sign_in(0);
  take(start(*desktop));

  const std::string answer = outcome(poll(*desktop, *controller));
  // The user picks a workspace meanwhile; then the backend lists one alone.
  ASSERT_TRUE(Session::set_workspace_id("w2"));
  backend.script("workspaces:listMine", FunctionReply::returns(std::string(kOneWorkspace)));
  // Time for a late answer to be written, had it still been waited for.
  std::this_thread::sleep_for(500ms);

  EXPECT_EQ(answer, "The tessarin request timed out.");
  EXPECT_EQ(take(Session::workspace_id()), "w2");
}

TEST_F(SignInTest, AWholeSignInThroughTheCommandsStartsTheDaemonAndSignOutStopsIt) {
  use_tool(test::cli_binary());
  serve();
  workos.script_token(refusal("authorization_pending"));
  workos.script_token(refusal("slow_down"));
  workos.script_device_sign_in(0);

  const Answer started = call("sign_in_start");
  ASSERT_EQ(started.kind, Answer::Kind::Result) << started.value;
  std::vector<std::string> keys;
  for (const auto& [key, value] : started.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"userCode", "verificationUri",
                                            "verificationUriComplete", "expiresAt", "interval"}));
  EXPECT_EQ(started.value["userCode"], "ABCD-EFGH");
  EXPECT_EQ(started.value["interval"], 1);

  std::vector<Json> answers;
  for (int i = 0; i < 3; ++i) answers.push_back(call("sign_in_poll").value);
  EXPECT_EQ(answers, (std::vector<Json>{"pending", "slowdown", "complete"}));

  EXPECT_EQ(take(Session::profile()).value().email, "ada@example.com");
  EXPECT_EQ(take(Session::workspace_id()), "w1");
  EXPECT_TRUE(take(store->load()).value().starts_with("refresh-token-"));
  EXPECT_EQ(controller->status(), service::ControllerStatus(service::Running{}));
  EXPECT_TRUE(take(daemon_process::probe(test::quick_daemon_timings())).has_value());
  // Woken exactly once.
  const std::stop_source stop;
  EXPECT_EQ(update->wait_for_wake(0ms, stop.get_token()), update::WaitEnd::Woken);
  EXPECT_EQ(update->wait_for_wake(0ms, stop.get_token()), update::WaitEnd::TimedOut);

  const Answer signed_out = call("sign_out");
  EXPECT_EQ(signed_out.kind, Answer::Kind::Result) << signed_out.value;
  EXPECT_EQ(controller->status(),
            service::ControllerStatus(service::Offline{std::string(service::kSignInRequired)}));
  EXPECT_EQ(take(daemon_process::probe(test::quick_daemon_timings())), std::nullopt);
  EXPECT_EQ(take(store->load()), std::nullopt);
  EXPECT_EQ(take(Session::profile()), std::nullopt);
  EXPECT_EQ(take(Session::workspace_id()), std::nullopt);
}

TEST_F(SignInTest, ARejectedPollIsRetryableExactlyWhileItsLoginIsPending) {
  struct Case {
    std::string situation;
    std::function<void(SignInTest&)> arrange;
    std::string message;  // the start of it
    bool retryable;
  };
  const std::vector<Case> cases = {
      {"no login", [](SignInTest&) {}, "No sign-in is in progress.", false},
      {"unreadable reply",
       [](SignInTest& t) {
         t.start_login();
         t.workos.script_token(workos_reply(500, "oops"));
       },
       "WorkOS returned an unreadable sign-in error.", true},
      {"restart fails after approval",
       [](SignInTest& t) {
         t.workos.script_device_sign_in(0);
         take(start(*t.desktop));
       },
       "Could not start the tessarin daemon", false},
  };
  serve();
  for (const Case& c : cases) {
    c.arrange(*this);
    const Answer answer = call("sign_in_poll");
    EXPECT_EQ(answer.kind, Answer::Kind::CommandError) << c.situation;
    EXPECT_EQ(answer.value["operation"], "sign_in_poll");
    EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with(c.message)) << answer.value;
    EXPECT_EQ(answer.value["retryable"], c.retryable) << c.situation;
    cancel(*desktop);
  }
  // A failed completion does not wake the update watch.
  const std::stop_source stop;
  EXPECT_EQ(update->wait_for_wake(0ms, stop.get_token()), update::WaitEnd::TimedOut);
}

TEST_F(SignInTest, WithoutAClientIdSignInStartSaysSignInIsNotConfigured) {
  desktop = desktop_state(take(Session::with_client_id("", store)));
  const DeviceLogin earlier{"device-0", "OLD-CODE", "https://a", "https://a?c", 1e15, 5};
  desktop->pending_login().with([&](std::optional<DeviceLogin>& login) { login = earlier; });
  serve();

  const Answer answer = call("sign_in_start");

  EXPECT_EQ(
      answer.value,
      (Json{{"operation", "sign_in_start"},
            {"message", "Sign-in is not configured in this build: no WorkOS client id is set."},
            {"retryable", false}}));
  EXPECT_EQ(pending(), earlier);
  EXPECT_TRUE(workos.requests().empty());
}

TEST_F(SignInTest, SignInCancelResolvesNullWithOrWithoutALogin) {
  serve();
  EXPECT_EQ(call("sign_in_cancel").value, Json());
  start_login();
  const Answer cancelled = call("sign_in_cancel");
  EXPECT_EQ(cancelled.kind, Answer::Kind::Result);
  EXPECT_EQ(cancelled.value, Json());
  EXPECT_EQ(pending(), std::nullopt);
}

TEST_F(SignInTest, ASignOutWhoseStopFailsLeavesEverythingAsItWas) {
  ASSERT_TRUE(store->save("refresh-kept"));
  const DeviceLogin login = start_login();
  // A daemon that accepts shutdown and stays.
  test::LocalApiServer daemon(take(paths::socket_path()));
  daemon.on("probe", test::Script::ok(R"({"version":"0.14.0","executable":null})"));
  daemon.on("shutdown", test::Script::ok());
  serve();

  const Answer answer = call("sign_out");

  EXPECT_EQ(answer.kind, Answer::Kind::CommandError);
  EXPECT_EQ(answer.value["operation"], "sign_out");
  EXPECT_EQ(answer.value["message"],
            "The tessarin daemon accepted shutdown but its endpoint remained online for 0.6 "
            "seconds.");
  EXPECT_EQ(take(store->load()), "refresh-kept");
  EXPECT_EQ(pending(), login);
}

}  // namespace
}  // namespace tessarin::desktop::sign_in
