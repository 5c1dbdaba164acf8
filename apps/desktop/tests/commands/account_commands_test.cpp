// The dashboard's workspace-creation, team, billing and member commands against the fake
// backend: the calls each one makes, in order, what reaches the page, and what it leaves.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth/session.hpp"
#include "support/backend_calls.hpp"
#include "support/credential_stores.hpp"
#include "support/signed_in_desk.hpp"

namespace tessarin::desktop::commands {
namespace {

using namespace std::chrono_literals;
using auth::session::Session;
using shell::Answer;
using test::FunctionReply;
using test::SentCall;

using Replies = std::vector<std::pair<std::string, FunctionReply>>;

// Builds a workspace reply whose teamId is the given string in quotes, or JSON null when absent;
// the doubled braces are literal braces for fmt. For "t1" it yields teamId "t1", for nullopt
// teamId null, and for an empty string teamId "".
std::string workspace(std::optional<std::string_view> team_id) {
  return fmt::format(
      R"({{"id":"w1","name":"Work","teamId":{},"memberCount":2,"admin":true,)"
      R"("billing":{{"plan":"team","granted":false}}}})",
      team_id ? fmt::format(R"("{}")", *team_id) : "null");
}

// The team and personal replies differ only in teamId. That field decides between team and
// individual billing and whether members can be listed.
const FunctionReply kTeamWorkspace = FunctionReply::returns(workspace("t1"));
const FunctionReply kPersonalWorkspace = FunctionReply::returns(workspace(std::nullopt));
// The signed-in user's reply. Its id is what individual billing sends as userId.
const FunctionReply kUser = FunctionReply::returns(
    R"({"id":"user_01FAKE","email":"ada@example.com","billing":{"plan":"free","granted":false}})");
// Every billing command that succeeds opens this address.
const FunctionReply kBillingPage = FunctionReply::returns(R"("https://billing.example/p")");

// Parses expected argument text. The comparison is between JSON values, so the key order written
// here does not matter.
nlohmann::json args(std::string_view text) { return nlohmann::json::parse(text); }

// A signed-in desk whose account connection is already open, so that only the commands' own
// backend calls are seen. The daemon controller works over a signed-out session: a restart
// stops any daemon and records that sign-in is needed, without starting one.
struct Desk : test::SignedInDesk {
  // Scripts the replies, replaces the controller, starts, then opens the account connection once
  // with a routine that does nothing.
  explicit Desk(const Replies& replies, state::Timings timings = {})
      : SignedInDesk(std::nullopt, timings) {
    for (const auto& [path, reply] : replies) signed_in.backend.script(path, reply);
    // Replaced before start(). Its session uses a fresh memory credential store, so the controller
    // sees no signed-in user.
    parts.controller = std::make_shared<service::DaemonController>(
        test::SignedIn::take(Session::with_client_id("client_test",
                                               std::make_shared<test::MemoryCredentialStore>())),
        "/nonexistent/tessarin/resources/tessarin", test::DesktopParts::short_timings());
    start();
    // Opening the account connection here keeps its handshake messages out of the calls the tests
    // compare.
    const Result<void> connected =
        parts.desktop->with_account([](const account::Account&) -> Result<void> { return {}; });
    if (!connected) throw std::runtime_error(connected.error().chain());
    // connected_at records how many messages the backend had received, so calls() and paths()
    // report only what later commands send.
    connected_at = signed_in.backend.messages().size();
  }

  std::vector<SentCall> calls() const { return test::calls_since(signed_in.backend, connected_at); }
  std::vector<std::string> paths() const {
    std::vector<std::string> paths;
    for (const SentCall& call : calls()) paths.push_back(call.path);
    return paths;
  }
  // The shell double records an opened address as "open_url <url>"; substr(9) drops that
  // 9-character prefix.
  std::vector<std::string> opened() const {
    std::vector<std::string> urls;
    for (const std::string& call : parts.shell.calls())
      if (call.starts_with("open_url ")) urls.push_back(call.substr(9));
    return urls;
  }
  // Reads the workspace id stored for the session, which a successful create_workspace sets. It is
  // static because Session::workspace_id takes no desk state.
  static std::optional<std::string> stored() { return test::SignedIn::take(Session::workspace_id()); }

  std::size_t connected_at = 0;
};

TEST(AccountCommands, MakeTheirBackendCallsInOrderAndAnswerThePage) {
  // selected is the workspace id expected in the store afterwards, and nullopt means nothing was
  // stored. opened lists the addresses handed to the opener.
  struct Case {
    std::string_view name;
    std::string command;
    Json arguments;
    Replies replies;
    std::vector<SentCall> calls;
    Json result;
    std::vector<std::string> opened;
    std::optional<std::string> selected;
  };
  // create_workspace stores the new id and answers null. create_team and open_billing open the
  // address the backend returns. open_billing trims the workspace id before sending it, but
  // workspace_members sends it untrimmed. A personal workspace's billing falls back to users:me,
  // an empty teamId still counts as a team, and set_workspace_members passes repeats through and
  // ignores the reply.
  const std::vector<Case> cases = {
      {"a new workspace becomes the selection",
       "create_workspace", Json{{"teamId", "t1"}, {"name", "Research"}},
       {{"workspaces:create", FunctionReply::returns(R"("w9")")}},
       {{"Action", "workspaces:create", args(R"({"name":"Research","teamId":"t1"})")}},
       nullptr, {}, "w9"},
      {"empty names go out unchanged",
       "create_workspace", Json{{"teamId", ""}, {"name", ""}},
       {{"workspaces:create", FunctionReply::returns(R"("w9")")}},
       {{"Action", "workspaces:create", args(R"({"name":"","teamId":""})")}},
       nullptr, {}, "w9"},
      {"a team's checkout page opens",
       "create_team", Json{{"name", " Ada's team "}, {"convertIndividual", true}},
       {{"teams:create", FunctionReply::returns(R"("https://checkout.example/c1")")}},
       {{"Action", "teams:create", args(R"({"convertIndividual":true,"name":" Ada's team "})")}},
       nullptr, {"https://checkout.example/c1"}, std::nullopt},
      {"a team without converting",
       "create_team", Json{{"name", "T"}, {"convertIndividual", false}},
       {{"teams:create", FunctionReply::returns(R"("https://checkout.example/c2")")}},
       {{"Action", "teams:create", args(R"({"convertIndividual":false,"name":"T"})")}},
       nullptr, {"https://checkout.example/c2"}, std::nullopt},
      {"the user's own billing",
       "open_billing", Json::object(),
       {{"billing/stripe:manage", kBillingPage}},
       {{"Query", "users:me", args("{}")},
        {"Action", "billing/stripe:manage",
         args(R"({"owner":{"kind":"individual","userId":"user_01FAKE"}})")}},
       nullptr, {"https://billing.example/p"}, std::nullopt},
      {"the user's own billing, id null",
       "open_billing", Json{{"workspaceId", nullptr}},
       {{"billing/stripe:manage", kBillingPage}},
       {{"Query", "users:me", args("{}")},
        {"Action", "billing/stripe:manage",
         args(R"({"owner":{"kind":"individual","userId":"user_01FAKE"}})")}},
       nullptr, {"https://billing.example/p"}, std::nullopt},
      {"a team workspace's billing, id trimmed",
       "open_billing", Json{{"workspaceId", " w1\t"}},
       {{"workspaces:get", kTeamWorkspace}, {"billing/stripe:manage", kBillingPage}},
       {{"Query", "workspaces:get", args(R"({"workspaceId":"w1"})")},
        {"Action", "billing/stripe:manage", args(R"({"owner":{"kind":"team","teamId":"t1"}})")}},
       nullptr, {"https://billing.example/p"}, std::nullopt},
      {"a personal workspace's billing is the user's",
       "open_billing", Json{{"workspaceId", "w1"}},
       {{"workspaces:get", kPersonalWorkspace}, {"billing/stripe:manage", kBillingPage}},
       {{"Query", "workspaces:get", args(R"({"workspaceId":"w1"})")},
        {"Query", "users:me", args("{}")},
        {"Action", "billing/stripe:manage",
         args(R"({"owner":{"kind":"individual","userId":"user_01FAKE"}})")}},
       nullptr, {"https://billing.example/p"}, std::nullopt},
      {"members in the backend's order, three keys each",
       "workspace_members", Json{{"workspaceId", " w1 "}},
       {{"workspaces:get", kTeamWorkspace},
        {"teams:listMembers",
         FunctionReply::returns(R"([{"userId":"u2","email":"bo@example.com","name":"Bo","role":"admin"},)"
                                R"({"userId":"u1","email":"ada@example.com"}])")},
        {"workspaces:listMembers",
         FunctionReply::returns(R"([{"userId":"u2","email":"bo@example.com","name":"Bo"}])")}},
       {{"Query", "workspaces:get", args(R"({"workspaceId":" w1 "})")},
        {"Query", "teams:listMembers", args(R"({"teamId":"t1"})")},
        {"Query", "workspaces:listMembers", args(R"({"workspaceId":" w1 "})")}},
       Json::parse(R"({"team":[{"userId":"u2","email":"bo@example.com","name":"Bo"},)"
                   R"({"userId":"u1","email":"ada@example.com","name":null}],)"
                   R"("workspace":[{"userId":"u2","email":"bo@example.com","name":"Bo"}]})"),
       {}, std::nullopt},
      {"an empty team id is a team",
       "workspace_members", Json{{"workspaceId", "w1"}},
       {{"workspaces:get", FunctionReply::returns(workspace(""))},
        {"teams:listMembers", FunctionReply::returns("[]")},
        {"workspaces:listMembers", FunctionReply::returns("[]")}},
       {{"Query", "workspaces:get", args(R"({"workspaceId":"w1"})")},
        {"Query", "teams:listMembers", args(R"({"teamId":""})")},
        {"Query", "workspaces:listMembers", args(R"({"workspaceId":"w1"})")}},
       Json::parse(R"({"team":[],"workspace":[]})"), {}, std::nullopt},
      {"members set as given, repeats included",
       "set_workspace_members", Json{{"workspaceId", "w1"}, {"userIds", {"u2", "u1", "u2"}}},
       {{"workspaces:setMembers", FunctionReply::returns(R"({"ignored":true})")}},
       {{"Action", "workspaces:setMembers",
         args(R"({"userIds":["u2","u1","u2"],"workspaceId":"w1"})")}},
       nullptr, {}, std::nullopt},
      {"no members, of a personal workspace too",
       "set_workspace_members", Json{{"workspaceId", ""}, {"userIds", Json::array()}},
       {{"workspaces:setMembers", FunctionReply::returns("null")}},
       {{"Action", "workspaces:setMembers", args(R"({"userIds":[],"workspaceId":""})")}},
       nullptr, {}, std::nullopt},
      {"a management token as the backend gave it",
       "management_token", Json{{"workspaceId", "w1"}},
       {{"workspaces:get", kTeamWorkspace},
        {"teams/management:token", FunctionReply::returns(R"(" tok.en ")")}},
       {{"Query", "workspaces:get", args(R"({"workspaceId":"w1"})")},
        {"Action", "teams/management:token", args(R"({"teamId":"t1"})")}},
       Json(" tok.en "), {}, std::nullopt},
  };
  // A fresh Desk for each case, so scripted replies, the stored selection and the recorded calls
  // do not carry over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk(c.replies);

    const Answer answer = desk.call(c.command, c.arguments);

    EXPECT_EQ(answer.kind, Answer::Kind::Result) << answer.value;
    EXPECT_EQ(answer.value, c.result);
    EXPECT_EQ(desk.calls(), c.calls);
    EXPECT_EQ(desk.opened(), c.opened);
    EXPECT_EQ(Desk::stored(), c.selected);
    // A stored selection is expected to have restarted the controller, which, being signed out,
    // ends offline with the sign-in reason.
    if (c.selected) {
      EXPECT_EQ(desk.parts.controller->status(),
                service::ControllerStatus(service::Offline{std::string(service::kSignInRequired)}));
    }
  }
}

TEST(AccountCommands, AFailureStopsTheCommandWithItsOwnText) {
  // Each case checks the start of the message and that the calls stop at the failing one. It also
  // checks that nothing was opened or stored.
  struct Case {
    std::string command;
    Json arguments;
    Replies replies;
    std::string message;  // the start of it
    std::vector<std::string> paths;
  };
  // A workspace id with an inner space is refused after trimming, and a blank one trims to empty;
  // both fail before any backend call. A reply of the wrong shape fails as an invalid value shape,
  // and a failing function carries its message and any details. A returned id is checked before it
  // is stored.
  const std::vector<Case> cases = {
      {"open_billing", Json{{"workspaceId", " w 1 "}}, {}, R"(Workspace id "w 1" is not valid.)", {}},
      {"open_billing", Json{{"workspaceId", " "}}, {}, R"(Workspace id "" is not valid.)", {}},
      {"open_billing", Json::object(), {{"users:me", FunctionReply::returns("null")}},
       "Sign in before opening individual billing.", {"users:me"}},
      {"open_billing", Json{{"workspaceId", "w1"}},
       {{"workspaces:get", kTeamWorkspace}, {"billing/stripe:manage", FunctionReply::returns("null")}},
       "Convex function billing/stripe:manage returned an invalid value shape.",
       {"workspaces:get", "billing/stripe:manage"}},
      {"create_team", Json{{"name", "T"}, {"convertIndividual", false}},
       {{"teams:create", FunctionReply::fails("Payment required")}},
       "Convex function teams:create failed: Payment required", {"teams:create"}},
      {"create_team", Json{{"name", "T"}, {"convertIndividual", false}},
       {{"teams:create", FunctionReply::returns(R"({"$integer":"BQAAAAAAAAA="})")}},
       "Convex function teams:create returned an invalid value shape.", {"teams:create"}},
      {"create_workspace", Json{{"teamId", "t1"}, {"name", "R"}},
       {{"workspaces:create", FunctionReply::fails("Admins only", R"({"code":"forbidden"})")}},
       R"(Convex function workspaces:create failed: Admins only (details: {"code":"forbidden"}))",
       {"workspaces:create"}},
      {"create_workspace", Json{{"teamId", "t1"}, {"name", "R"}},
       {{"workspaces:create", FunctionReply::returns(R"({"id":"w9"})")}},
       "Convex function workspaces:create returned an invalid value shape.", {"workspaces:create"}},
      {"create_workspace", Json{{"teamId", "t1"}, {"name", "R"}},
       {{"workspaces:create", FunctionReply::returns(R"("w 9")")}},
       R"(Workspace id "w 9" is not valid.)", {"workspaces:create"}},
      {"workspace_members", Json{{"workspaceId", "w1"}}, {{"workspaces:get", kPersonalWorkspace}},
       "Personal workspaces cannot have additional members.", {"workspaces:get"}},
      {"workspace_members", Json{{"workspaceId", "w1"}},
       {{"workspaces:get", kTeamWorkspace}, {"teams:listMembers", FunctionReply::fails("Gone")}},
       "Convex function teams:listMembers failed: Gone", {"workspaces:get", "teams:listMembers"}},
      {"management_token", Json{{"workspaceId", "w1"}}, {{"workspaces:get", kPersonalWorkspace}},
       "Personal workspaces have no team membership to manage.", {"workspaces:get"}},
      {"set_workspace_members", Json{{"workspaceId", "w1"}, {"userIds", {"u2"}}},
       {{"workspaces:setMembers", FunctionReply::fails("Admins only")}},
       "Convex function workspaces:setMembers failed: Admins only", {"workspaces:setMembers"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.arguments.dump());
    Desk desk(c.replies);

    const Answer answer = desk.call(c.command, c.arguments);

    ASSERT_EQ(answer.kind, Answer::Kind::CommandError) << answer.value;
    EXPECT_EQ(answer.value["operation"], c.command);
    EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with(c.message)) << answer.value;
    EXPECT_EQ(answer.value["retryable"], false);
    EXPECT_EQ(desk.paths(), c.paths);
    EXPECT_TRUE(desk.opened().empty());
    EXPECT_EQ(Desk::stored(), std::nullopt);
  }
}

TEST(AccountCommands, OnlyHttpsAddressesFromTheBackendAreOpened) {
  struct Case {
    std::string command;
    Json arguments;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"create_team", Json{{"name", "T"}, {"convertIndividual", true}}, "teams:create"},
      {"open_billing", Json::object(), "billing/stripe:manage"},
  };
  for (const Case& c : cases) {
    for (const std::string address :
         {"http://checkout.example/c1", "HTTPS://checkout.example/c1", "file:///etc/passwd",
          "javascript:alert(1)", ""}) {
      SCOPED_TRACE(c.command + " " + address);
      Desk desk({{c.path, FunctionReply::returns(Json(address).dump())}});

      const Answer answer = desk.call(c.command, c.arguments);

      EXPECT_EQ(answer.value["message"],
                fmt::format("Refusing to open {}: only https addresses are allowed.",
                            Json(address).dump()));
      EXPECT_TRUE(desk.opened().empty());
    }
  }
}

TEST(AccountCommands, TheOpenersFailureIsTheCommandsFailure) {
  Desk desk({{"billing/stripe:manage", kBillingPage}});
  // The opener double is made to fail with a not-found I/O error.
  desk.parts.shell.open_url_answer = Error::io(std::make_error_code(std::errc::no_such_file_or_directory));

  const Answer answer = desk.call("open_billing", Json::object());

  EXPECT_EQ(answer.value["operation"], "open_billing");
  // The command's message is exactly that error's chain, so the opener's failure is passed on
  // unchanged.
  EXPECT_EQ(answer.value["message"], Error::io(std::make_error_code(std::errc::no_such_file_or_directory)).chain());
  // The address still reached the opener, once.
  EXPECT_EQ(desk.opened(), std::vector<std::string>{"https://billing.example/p"});
}

TEST(AccountCommands, TheCallsOfOneRequestShareOneLimit) {
  // workspaces:get answers, but the billing call never does. With a 300 ms limit the whole command
  // still times out, so the limit covers the request as a whole rather than each call.
  Desk desk({{"workspaces:get", kTeamWorkspace},
             {"billing/stripe:manage", FunctionReply::unanswered()}},
            state::Timings{.request = 300ms});

  const Answer answer = desk.call("open_billing", Json{{"workspaceId", "w1"}});

  EXPECT_EQ(answer.value["message"], "The tessarin request timed out.");
  EXPECT_EQ(desk.paths(), (std::vector<std::string>{"workspaces:get", "billing/stripe:manage"}));
  EXPECT_TRUE(desk.opened().empty());
}

TEST(AccountCommands, AfterATimeOutALateAnswerLeadsToNoFurtherCall) {
  // Each case holds back the first call of its chain. After the time-out the reply is scripted and
  // 500 ms pass, so a waiter still attached would go on to the next call.
  struct Case {
    std::string command;
    Json arguments;
    std::string held;  // answers only after the time-out
  };
  const std::vector<Case> cases = {
      {"open_billing", Json{{"workspaceId", "w1"}}, "workspaces:get"},
      {"open_billing", Json::object(), "users:me"},
      {"management_token", Json{{"workspaceId", "w1"}}, "workspaces:get"},
      {"workspace_members", Json{{"workspaceId", "w1"}}, "workspaces:get"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.arguments.dump());
    Desk desk({{"billing/stripe:manage", kBillingPage},
               {"teams/management:token", FunctionReply::returns(R"("token")")},
               {"teams:listMembers", FunctionReply::returns("[]")}},
              state::Timings{.request = 300ms});
    desk.signed_in.backend.script(c.held, FunctionReply::unanswered());

    const Answer answer = desk.call(c.command, c.arguments);
    // users:me needs the user reply; every other held call is workspaces:get and gets the team
    // workspace.
    desk.signed_in.backend.script(c.held, c.held == "users:me" ? kUser : kTeamWorkspace);
    // Time for a late answer to lead to the next call, had it still been waited for.
    std::this_thread::sleep_for(500ms);

    EXPECT_EQ(answer.value["message"], "The tessarin request timed out.");
    // Only the held call may appear, so nothing went on after the time-out.
    EXPECT_EQ(desk.paths(), std::vector<std::string>{c.held});
    EXPECT_TRUE(desk.opened().empty());
  }
}

TEST(AccountCommands, ArgumentsAreReadBeforeAnyBackendCall) {
  struct Case {
    std::string command;
    Json arguments;
    std::string refusal;
  };
  // open_billing accepts a null workspaceId, but management_token treats null as missing. An array
  // holding a number is refused naming the type of the whole value, which is array.
  const std::vector<Case> cases = {
      {"create_workspace", Json{{"name", "R"}}, "The command create_workspace needs the argument teamId."},
      {"create_team", Json{{"name", "T"}, {"convertIndividual", "true"}},
       "The argument convertIndividual of the command create_team must be true or false, not string."},
      {"open_billing", Json{{"workspaceId", 7}},
       "The argument workspaceId of the command open_billing must be a string or null, not number."},
      {"set_workspace_members", Json::object(),
       "The command set_workspace_members needs the argument workspaceId."},
      {"set_workspace_members", Json{{"workspaceId", "w1"}, {"userIds", {"u1", 2}}},
       "The argument userIds of the command set_workspace_members must be an array of strings, not array."},
      {"management_token", Json{{"workspaceId", nullptr}},
       "The command management_token needs the argument workspaceId."},
  };
  // One desk serves all the cases, so the single empty-calls check at the end covers every
  // command.
  Desk desk({});
  for (const Case& c : cases) {
    const Answer answer = desk.call(c.command, c.arguments);
    EXPECT_EQ(answer.kind, Answer::Kind::Refusal) << c.command;
    EXPECT_EQ(answer.value, Json(c.refusal));
  }
  EXPECT_TRUE(desk.calls().empty());
}

}  // namespace
}  // namespace tessarin::desktop::commands
