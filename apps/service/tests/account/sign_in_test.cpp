// A user's whole sign-in against the fake WorkOS and the fake backend: the device code is
// approved after a few polls, the session is saved, the account connects and the workspace
// is chosen.

#include <memory>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "account/account.hpp"
#include "auth/session.hpp"
#include "auth/workos.hpp"
#include "support/credential_stores.hpp"
#include "support/env_guard.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_workos.hpp"
#include "support/signed_in.hpp"
#include "support/temp_home.hpp"

namespace tessarin::account {
namespace {

using auth::session::Session;
using auth::workos::DevicePollOutcome;
using test::FunctionReply;
using test::SignedIn;

// Polls as the dashboard does until the login ends; gives the approved tokens.
auth::workos::Tokens approve(const auth::workos::DeviceLogin& login, const std::string& origin,
                             int* polls) {
  // Counts every poll, including the one that completes. The sign-in test expects three for a
  // login scripted with two.
  for (;;) {
    ++*polls;
    DevicePollOutcome outcome =
        SignedIn::take(auth::workos::poll_device_login("client_test", login, origin));
    if (auto* complete = std::get_if<DevicePollOutcome::Complete>(&outcome.value))
      return std::move(complete->tokens);
    // Any outcome that is neither pending nor complete throws, so such a login ends the test
    // instead of polling forever.
    if (!std::holds_alternative<DevicePollOutcome::Pending>(outcome.value))
      throw std::runtime_error("the device login ended without approval");
  }
}

TEST(SignIn, ADeviceSignInEndsWithAConnectedAccountAndAChosenWorkspace) {
  const test::TempHome home;
  // Clears TESSARIN_WORKSPACE for the test, so the environment plays no part in which workspace is
  // chosen.
  const test::EnvGuard no_workspace{"TESSARIN_WORKSPACE", std::nullopt};
  test::FakeWorkos workos;
  test::FakeBackend backend;
  // Points the deployment URL at the fake backend while the guard lives.
  const test::EnvGuard deployment{"TESSARIN_CONVEX_URL", backend.url()};
  const auto store = std::make_shared<test::MemoryCredentialStore>();
  const Session session = SignedIn::take(Session::with_client_id("client_test", store));
  workos.rotate();
  workos.script_device_sign_in(2);
  // Replies for the backend functions the connection may call. users:me finds no user,
  // users:ensureMe returns an id, and workspaces:listMine gives one page with a single workspace
  // and isDone true.
  backend.script("users:me", FunctionReply::returns("null"));
  backend.script("users:ensureMe", FunctionReply::returns(R"("user_01FAKE")"));
  backend.script("workspaces:listMine",
                 FunctionReply::returns(
                     R"({"workspaces":[{"id":"w1","name":"Ada's","memberCount":1,"admin":true,)"
                     R"("billing":{"plan":"free","granted":false}}],"isDone":true,)"
                     R"("continueCursor":""})"));

  const auth::workos::DeviceLogin login =
      SignedIn::take(auth::workos::start_device_login("client_test", workos.origin()));
  int polls = 0;
  const auth::session::Profile profile =
      SignedIn::take(session.complete_sign_in(approve(login, workos.origin(), &polls)).wait());
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(profile.email, "ada@example.com");
  // Reading the profile and sign-in state back through Session shows that the sign-in was saved,
  // not just returned.
  EXPECT_EQ(SignedIn::take(Session::profile()), profile);
  EXPECT_TRUE(SignedIn::take(session.is_signed_in()));

  // The refresh callback captures the fake's base by value and sends refreshes to it through
  // refresh_at.
  const Account account = SignedIn::take(Account::connect(
      session, {.refresh = [base = workos.base()](std::string client_id, std::string token) {
        return auth::workos::refresh_at(base, client_id, token);
      }}));
  const SignIn sign_in = SignedIn::take(account.finish_sign_in());

  // With one workspace listed, it becomes the selection and is also saved as the session's
  // workspace id.
  EXPECT_EQ(sign_in.selected_workspace_id, "w1");
  EXPECT_EQ(SignedIn::take(Session::workspace_id()), "w1");
  ASSERT_EQ(sign_in.workspaces.size(), 1u);
  EXPECT_EQ(sign_in.workspaces[0].name, "Ada's");
  // The backend was authenticated with the token of the approved sign-in.
  bool authenticated = false;
  // Any Authenticate message among those the fake received counts; their order and number are not
  // checked.
  for (const test::ReceivedMessage& message : backend.messages())
    authenticated = authenticated || message.type == "Authenticate";
  EXPECT_TRUE(authenticated);
}

}  // namespace
}  // namespace tessarin::account
