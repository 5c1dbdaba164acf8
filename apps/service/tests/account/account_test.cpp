/*
 * Tests connecting an Account, listing workspaces across pages and finishing a sign-in against a
 * fake backend. Replies are scripted per function path before connecting, because connect itself
 * queries users:me. calls_of reads back the argument objects the client sent, both from Action
 * messages and from query subscriptions added in ModifyQuerySet messages. Then each test checks
 * results, error chains, call counts and the cursors that were sent.
 */
#include "account/account.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.hpp"
#include "support/signed_in.hpp"

namespace tessarin::account {
namespace {

using namespace std::chrono_literals;
using auth::session::Session;
using test::FunctionReply;

// A non-null profile, so connecting with it never calls users:ensureMe.
constexpr std::string_view kProfile =
    R"({"id":"u1","email":"ada@example.com","billing":{"plan":"free","granted":false}})";

// Doubled braces are fmt escapes for literal braces. The id fills both "id" and the name.
std::string workspace(std::string_view id) {
  return fmt::format(
      R"({{"id":"{}","name":"Workspace {}","memberCount":1,"admin":true,)"
      R"("billing":{{"plan":"free","granted":false}}}})",
      id, id);
}

// One reply for workspaces:listMine. Commas go only between workspaces, and fmt prints `done` as
// true or false. Example page({"a","b"}, false, "c1") gives two workspaces, "isDone":false and
// "continueCursor":"c1".
FunctionReply page(const std::vector<std::string_view>& ids, bool done, std::string_view cursor) {
  std::string list;
  for (std::string_view id : ids) list += (list.empty() ? "" : ",") + workspace(id);
  return FunctionReply::returns(fmt::format(R"({{"workspaces":[{}],"isDone":{},"continueCursor":"{}"}})",
                                            list, done, cursor));
}

std::vector<std::string> ids_of(const std::vector<WorkspaceView>& workspaces) {
  std::vector<std::string> ids;
  for (const WorkspaceView& w : workspaces) ids.push_back(w.id);
  return ids;
}

// The argument objects of every call of `path` that the client sent, in order.
std::vector<nlohmann::json> calls_of(const test::FakeBackend& backend, std::string_view path) {
  std::vector<nlohmann::json> calls;
  for (const test::ReceivedMessage& message : backend.messages()) {
    const nlohmann::json fields = nlohmann::json::parse(message.text);
    if (message.type == "Action" && fields.at("udfPath") == path)
      calls.push_back(fields.at("args").at(0));
    if (message.type != "ModifyQuerySet") continue;
    for (const nlohmann::json& change : fields.at("modifications"))
      if (change.at("type") == "Add" && change.at("udfPath") == path)
        calls.push_back(change.at("args").at(0));
  }
  return calls;
}

// A fresh signed-in session and fake backend for each test. Replies must be scripted before
// connected() is called.
class AccountTest : public testing::Test {
 protected:
  Result<Account> connect() const { return Account::connect(signed_in_.session, signed_in_.options()); }
  Account connected() const { return test::SignedIn::take(connect()); }
  test::FakeBackend& backend() { return signed_in_.backend; }

  test::SignedIn signed_in_;
};

// ensureMe is scripted in both cases, so a missing reply cannot explain a count. A real profile
// gives 0 calls, and "null" gives 1.
TEST(AccountConnect, RecordsTheUserOnlyWhenTheBackendHasNoProfile) {
  struct Case {
    std::string_view profile;
    std::size_t ensure_calls;
  };
  for (const Case& c : {Case{kProfile, 0}, Case{"null", 1}}) {
    test::SignedIn signed_in;
    signed_in.backend.script("users:me", FunctionReply::returns(std::string(c.profile)));
    signed_in.backend.script("users:ensureMe", FunctionReply::returns(R"("u1")"));

    const Result<Account> account = Account::connect(signed_in.session, signed_in.options());

    ASSERT_TRUE(account) << account.error().chain();
    EXPECT_EQ(calls_of(signed_in.backend, "users:me").size(), 1u) << c.profile;
    EXPECT_EQ(calls_of(signed_in.backend, "users:ensureMe").size(), c.ensure_calls) << c.profile;
  }
}

// The first wait lets any work that is still in flight settle. With a 20 ms step, a renewal loop
// still running would add refresh requests during the second 300 ms wait.
TEST(AccountConnect, AFailureLeavesNoRenewalRunning) {
  // A token inside the reuse margin makes every renewal refresh, so a live task shows.
  test::SignedIn signed_in(30s);
  signed_in.backend.script("users:me", FunctionReply::fails("Boom"));

  const Result<Account> account =
      Account::connect(signed_in.session, signed_in.options({.renew_before = 1h, .step = 20ms}));

  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().chain(), "Convex function users:me failed: Boom");
  std::this_thread::sleep_for(200ms);
  const std::size_t refreshes = signed_in.workos.requests().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(signed_in.workos.requests().size(), refreshes);
}

// EnvGuard replaces the deployment address only for this iteration. A text that is not an address
// and a non-HTTP scheme must both fail inside connect.
TEST_F(AccountTest, AnUnusableDeploymentAddressFailsAtOnce) {
  for (const std::string address : {"not a url", "ftp://127.0.0.1:1"}) {
    const test::EnvGuard deployment("TESSARIN_CONVEX_URL", address);
    const Result<Account> account = connect();
    ASSERT_FALSE(account) << address;
    EXPECT_TRUE(account.error().chain().starts_with(
        fmt::format("Failed to connect to Convex deployment {}.: ", address)))
        << account.error().chain();
  }
}

// The first call sends a null cursor, and each later call sends the previous page's
// continueCursor, each asking for 100 items.
TEST_F(AccountTest, ListsEveryPageFollowingTheCursor) {
  backend().script("users:me", FunctionReply::returns(std::string(kProfile)));
  backend().script_in_turn("workspaces:listMine", {page({"a", "b"}, false, "c1"),
                                                   page({"c"}, false, "c2"),
                                                   page({"d"}, true, "")});
  const Account account = connected();

  const std::vector<WorkspaceView> workspaces = test::SignedIn::take(account.list_workspaces());

  EXPECT_EQ(ids_of(workspaces), (std::vector<std::string>{"a", "b", "c", "d"}));
  std::vector<nlohmann::json> cursors;
  for (const nlohmann::json& args : calls_of(backend(), "workspaces:listMine")) {
    EXPECT_EQ(args.at("paginationOpts").at("numItems"), 100);
    cursors.push_back(args.at("paginationOpts").at("cursor"));
  }
  EXPECT_EQ(cursors, (std::vector<nlohmann::json>{nullptr, "c1", "c2"}));
}

// The second page repeats cursor c1, so listing fails after two calls and the third reply is never
// requested.
TEST_F(AccountTest, RefusesAPageThatDoesNotAdvance) {
  backend().script("users:me", FunctionReply::returns(std::string(kProfile)));
  backend().script_in_turn("workspaces:listMine",
                           {page({"a"}, false, "c1"), page({"b"}, false, "c1"), page({}, true, "")});
  const Account account = connected();

  const Result<std::vector<WorkspaceView>> workspaces = account.list_workspaces();

  ASSERT_FALSE(workspaces);
  EXPECT_EQ(workspaces.error().chain(),
            "Convex workspace pagination did not advance; refusing to repeat the same page.");
  EXPECT_EQ(calls_of(backend(), "workspaces:listMine").size(), 2u);
}

// One account serves every case, with the listMine reply re-scripted each round. A stored id that
// is still listed is kept. A stale id among several workspaces selects none. A single workspace is
// picked whether or not an id was stored. The result is also written back to Session.
TEST_F(AccountTest, FinishingASignInKeepsAListedSelectionOrPicksTheOnlyWorkspace) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::string_view> listed;
    std::optional<std::string> selected;
  };
  const Case cases[] = {
      {"w1", {"w1", "w2"}, "w1"},
      {"gone", {"w1", "w2"}, std::nullopt},
      {std::nullopt, {"w1"}, "w1"},
      {"gone", {"w1"}, "w1"},
  };
  backend().script("users:me", FunctionReply::returns(std::string(kProfile)));
  backend().script("users:ensureMe", FunctionReply::returns(R"("u1")"));
  const Account account = connected();
  for (const Case& c : cases) {
    ASSERT_TRUE(Session::set_workspace_id(c.stored));
    backend().script("workspaces:listMine", page(c.listed, true, ""));

    const SignIn sign_in = test::SignedIn::take(account.finish_sign_in());

    EXPECT_EQ(sign_in.selected_workspace_id, c.selected) << c.stored.value_or("none");
    EXPECT_EQ(ids_of(sign_in.workspaces).size(), c.listed.size());
    EXPECT_EQ(test::SignedIn::take(Session::workspace_id()), c.selected);
  }
}

// The profile is not null, so connect skips ensureMe, and its failure first appears in
// finish_sign_in, wrapped in its context.
TEST_F(AccountTest, FinishingASignInFailsWhenTheUserCannotBeRecorded) {
  backend().script("users:me", FunctionReply::returns(std::string(kProfile)));
  backend().script("users:ensureMe", FunctionReply::fails("No seat"));
  const Account account = connected();

  const Result<SignIn> sign_in = account.finish_sign_in();

  ASSERT_FALSE(sign_in);
  EXPECT_EQ(sign_in.error().chain(),
            "Signed in, but the tessarin profile could not be recorded.: Convex function "
            "users:ensureMe failed: No seat");
}

}  // namespace
}  // namespace tessarin::account
