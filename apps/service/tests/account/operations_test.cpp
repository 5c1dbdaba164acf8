/*
 * Tests the account operations (billing address, management token, member lists, setting members
 * and ensure_me) by the exact backend calls they make, their results and their error texts.
 * Connected scripts a profile and ensureMe, then the case's own replies, connects, and notes how
 * many messages the backend has, so calls() shows only what the operation sent. Three table-driven
 * tests cover successful runs, failures that stop an operation early, and a connection lost while
 * an action is waiting for its answer.
 */
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/account.hpp"
#include "account/records_json.hpp"
#include "support/backend_calls.hpp"
#include "support/signed_in.hpp"

namespace tessarin::account {
namespace {

using test::FunctionReply;
using test::SentCall;

constexpr std::string_view kProfile =
    R"({"id":"u1","email":"ada@example.com","billing":{"plan":"free","granted":false}})";

// A null teamId makes the workspace personal, and a string makes it a team workspace.
// workspace("t1") gives "teamId":"t1".
std::string workspace(std::optional<std::string_view> team_id) {
  return fmt::format(
      R"({{"id":"w1","name":"Work","teamId":{},"memberCount":2,"admin":true,)"
      R"("billing":{{"plan":"team","granted":false}}}})",
      team_id ? fmt::format(R"("{}")", *team_id) : "null");
}

const std::string kTeamWorkspace = workspace("t1");
const std::string kPersonalWorkspace = workspace(std::nullopt);
// The team member has no name, and the expected output shows it as "name":null.
constexpr std::string_view kTeamMembers = R"([{"userId":"u1","email":"ada@example.com"}])";
constexpr std::string_view kWorkspaceMembers =
    R"([{"userId":"u2","email":"bo@example.com","name":"Bo"}])";

using Operation = std::function<Result<std::string>(const Account&)>;

// A connected account on a fresh fake backend that answers with `replies`; the connection's
// own calls are left out of what the test sees.
class Connected {
 public:
  // Case replies are scripted after the defaults, so a case can give users:me another reply, as
  // the null-profile billing case does.
  explicit Connected(const std::vector<std::pair<std::string, FunctionReply>>& replies) {
    signed_in_.backend.script("users:me", FunctionReply::returns(std::string(kProfile)));
    signed_in_.backend.script("users:ensureMe", FunctionReply::returns(R"("u1")"));
    for (const auto& [path, reply] : replies) signed_in_.backend.script(path, reply);
    account_.emplace(test::SignedIn::take(Account::connect(signed_in_.session, signed_in_.options())));
    // Messages up to here belong to connecting and are left out of calls().
    connected_at_ = signed_in_.backend.messages().size();
  }

  Result<std::string> run(const Operation& operation) const { return operation(*account_); }
  // Runs `operation` and cuts the connection once its action `path` has reached the backend,
  // so that the client itself fails the call.
  Result<std::string> run_cut_at(const Operation& operation, std::string_view path) {
    std::future<Result<std::string>> result =
        std::async(std::launch::async, [&] { return operation(*account_); });
    for (int i = 0; i < 500 && !action_arrived(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    signed_in_.backend.drop();
    return result.get();
  }
  std::vector<SentCall> calls() const { return test::calls_since(signed_in_.backend, connected_at_); }

 private:
  bool action_arrived(std::string_view path) const {
    for (const SentCall& call : calls())
      if (call.kind == "Action" && call.path == path) return true;
    return false;
  }

  test::SignedIn signed_in_;
  std::optional<Account> account_;
  std::size_t connected_at_ = 0;
};

Result<std::string> billing(const Account& account, std::optional<std::string> workspace_id) {
  return account.billing_url(workspace_id);
}

// The members are written as JSON, so one string comparison checks both lists.
Result<std::string> members(const Account& account) {
  const Members members = TRY(account.workspace_members("w1"));
  return json::write(members).dump();
}

// setting members gives no value, so "done" stands in as the result.
Result<std::string> set_members(const Account& account, std::vector<std::string> ids) {
  TRY(account.set_workspace_members("w1", ids));
  return std::string("done");
}

nlohmann::json args(std::string_view text) { return nlohmann::json::parse(text); }

// The individual owner needs the user id, so billing without a workspace queries users:me. A team
// workspace uses its teamId and skips users:me, while a personal workspace falls back to it.
// setMembers sends ids in the given order, duplicates included, and ignores whatever the function
// returns.
TEST(AccountOperations, CallTheBackendFunctionsInOrderAndReadTheirResults) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, FunctionReply>> replies;
    Operation operation;
    std::vector<SentCall> calls;
    std::string result;
  };
  const FunctionReply billing_url = FunctionReply::returns(R"("https://billing.example/s")");
  const Case cases[] = {
      {"billing without a workspace",
       {{"billing/stripe:manage", billing_url}},
       [](const Account& a) { return billing(a, std::nullopt); },
       {{"Query", "users:me", args("{}")},
        {"Action", "billing/stripe:manage", args(R"({"owner":{"kind":"individual","userId":"u1"}})")}},
       "https://billing.example/s"},
      {"billing of a team workspace",
       {{"workspaces:get", FunctionReply::returns(kTeamWorkspace)}, {"billing/stripe:manage", billing_url}},
       [](const Account& a) { return billing(a, "w1"); },
       {{"Query", "workspaces:get", args(R"({"workspaceId":"w1"})")},
        {"Action", "billing/stripe:manage", args(R"({"owner":{"kind":"team","teamId":"t1"}})")}},
       "https://billing.example/s"},
      {"billing of a personal workspace",
       {{"workspaces:get", FunctionReply::returns(kPersonalWorkspace)},
        {"billing/stripe:manage", billing_url}},
       [](const Account& a) { return billing(a, "w1"); },
       {{"Query", "workspaces:get", args(R"({"workspaceId":"w1"})")},
        {"Query", "users:me", args("{}")},
        {"Action", "billing/stripe:manage", args(R"({"owner":{"kind":"individual","userId":"u1"}})")}},
       "https://billing.example/s"},
      {"management token",
       {{"workspaces:get", FunctionReply::returns(kTeamWorkspace)},
        {"teams/management:token", FunctionReply::returns(R"("tok")")}},
       [](const Account& a) { return a.management_token("w1"); },
       {{"Query", "workspaces:get", args(R"({"workspaceId":"w1"})")},
        {"Action", "teams/management:token", args(R"({"teamId":"t1"})")}},
       "tok"},
      {"workspace members",
       {{"workspaces:get", FunctionReply::returns(kTeamWorkspace)},
        {"teams:listMembers", FunctionReply::returns(std::string(kTeamMembers))},
        {"workspaces:listMembers", FunctionReply::returns(std::string(kWorkspaceMembers))}},
       members,
       {{"Query", "workspaces:get", args(R"({"workspaceId":"w1"})")},
        {"Query", "teams:listMembers", args(R"({"teamId":"t1"})")},
        {"Query", "workspaces:listMembers", args(R"({"workspaceId":"w1"})")}},
       R"({"team":[{"userId":"u1","email":"ada@example.com","name":null}],)"
       R"("workspace":[{"userId":"u2","email":"bo@example.com","name":"Bo"}]})"},
      {"workspace members, both lists empty",
       {{"workspaces:get", FunctionReply::returns(kTeamWorkspace)},
        {"teams:listMembers", FunctionReply::returns("[]")},
        {"workspaces:listMembers", FunctionReply::returns("[]")}},
       members,
       {{"Query", "workspaces:get", args(R"({"workspaceId":"w1"})")},
        {"Query", "teams:listMembers", args(R"({"teamId":"t1"})")},
        {"Query", "workspaces:listMembers", args(R"({"workspaceId":"w1"})")}},
       R"({"team":[],"workspace":[]})"},
      {"set members, ids in order with duplicates",
       {{"workspaces:setMembers", FunctionReply::returns(R"({"ignored":true})")}},
       [](const Account& a) { return set_members(a, {"u2", "u1", "u2"}); },
       {{"Action", "workspaces:setMembers", args(R"({"userIds":["u2","u1","u2"],"workspaceId":"w1"})")}},
       "done"},
      {"set members to none",
       {{"workspaces:setMembers", FunctionReply::returns("null")}},
       [](const Account& a) { return set_members(a, {}); },
       {{"Action", "workspaces:setMembers", args(R"({"userIds":[],"workspaceId":"w1"})")}},
       "done"},
  };
  for (const Case& c : cases) {
    // A fresh backend and account for each case, so the scripts and recorded calls of one case
    // never reach the next.
    const Connected connected(c.replies);

    const Result<std::string> result = connected.run(c.operation);

    ASSERT_TRUE(result) << c.name << ": " << result.error().chain();
    EXPECT_EQ(*result, c.result) << c.name;
    EXPECT_EQ(connected.calls(), c.calls) << c.name;
  }
}

// The paths listed show that no call follows the one that failed. Errors are compared by prefix,
// since context may be added after the function's own text.
TEST(AccountOperations, FailuresStopTheOperationWithTheirOwnText) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, FunctionReply>> replies;
    Operation operation;
    std::vector<std::string> paths;
    std::string error;
  };
  const Case cases[] = {
      {"billing without a user",
       {{"users:me", FunctionReply::returns("null")}},
       [](const Account& a) { return billing(a, std::nullopt); },
       {"users:me"},
       "Sign in before opening individual billing."},
      {"billing whose function fails",
       {{"billing/stripe:manage", FunctionReply::fails("No customer")}},
       [](const Account& a) { return billing(a, std::nullopt); },
       {"users:me", "billing/stripe:manage"},
       "Convex function billing/stripe:manage failed: No customer"},
      {"management token of a personal workspace",
       {{"workspaces:get", FunctionReply::returns(kPersonalWorkspace)}},
       [](const Account& a) { return a.management_token("w1"); },
       {"workspaces:get"},
       "Personal workspaces have no team membership to manage."},
      {"members of a personal workspace",
       {{"workspaces:get", FunctionReply::returns(kPersonalWorkspace)}},
       members,
       {"workspaces:get"},
       "Personal workspaces cannot have additional members."},
      {"members whose team list fails",
       {{"workspaces:get", FunctionReply::returns(kTeamWorkspace)},
        {"teams:listMembers", FunctionReply::fails("Not a member")}},
       members,
       {"workspaces:get", "teams:listMembers"},
       "Convex function teams:listMembers failed: Not a member"},
      {"members whose workspace list has the wrong shape",
       {{"workspaces:get", FunctionReply::returns(kTeamWorkspace)},
        {"teams:listMembers", FunctionReply::returns("[]")},
        {"workspaces:listMembers", FunctionReply::returns(R"({"userId":"u2"})")}},
       members,
       {"workspaces:get", "teams:listMembers", "workspaces:listMembers"},
       "Convex function workspaces:listMembers returned an invalid value shape."},
      {"a workspace lookup that fails",
       {{"workspaces:get", FunctionReply::fails("Not found")}},
       [](const Account& a) { return billing(a, "w1"); },
       {"workspaces:get"},
       "Convex function workspaces:get failed: Not found"},
      {"set members whose function fails",
       {{"workspaces:setMembers", FunctionReply::fails("Admins only")}},
       [](const Account& a) { return set_members(a, {"u2"}); },
       {"workspaces:setMembers"},
       "Convex function workspaces:setMembers failed: Admins only"},
  };
  for (const Case& c : cases) {
    const Connected connected(c.replies);

    const Result<std::string> result = connected.run(c.operation);

    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().chain().starts_with(c.error)) << c.name << ": " << result.error().chain();
    std::vector<std::string> paths;
    for (const SentCall& call : connected.calls()) paths.push_back(call.path);
    EXPECT_EQ(paths, c.paths) << c.name;
  }
}

// Each action is left unanswered and the connection is cut once it is in flight, so the client's
// own failure must come out prefixed by that operation's context.
TEST(AccountOperations, ACallTheClientCannotCarryGetsTheOperationsContext) {
  struct Case {
    std::string_view action;
    Operation operation;
    std::string_view context;
  };
  const Case cases[] = {
      {"billing/stripe:manage", [](const Account& a) { return billing(a, "w1"); },
       "Convex billing request failed."},
      {"teams/management:token", [](const Account& a) { return a.management_token("w1"); },
       "WorkOS organization management token failed."},
      {"users:ensureMe", [](const Account& a) { return a.ensure_me(); },
       "WorkOS account setup failed."},
  };
  for (const Case& c : cases) {
    Connected connected({{"workspaces:get", FunctionReply::returns(kTeamWorkspace)},
                         {std::string(c.action), FunctionReply::unanswered()}});

    const Result<std::string> result = connected.run_cut_at(c.operation, c.action);

    ASSERT_FALSE(result) << c.action;
    EXPECT_TRUE(result.error().chain().starts_with(
        fmt::format("{}: Connection lost while action was in flight", c.context)))
        << result.error().chain();
  }
}

}  // namespace
}  // namespace tessarin::account
