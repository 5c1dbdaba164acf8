#pragma once

// A signed-in session on a temporary HOME: refreshes go to a rotating fake WorkOS, the
// deployment address names a fake backend, and the token cache holds a live access token.

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "auth/session.hpp"
#include "auth/workos.hpp"
#include "convex/connect.hpp"
#include "support/credential_stores.hpp"
#include "support/env_guard.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_workos.hpp"
#include "support/take.hpp"
#include "support/temp_home.hpp"

namespace tessarin::test {

class SignedIn {
 public:
  explicit SignedIn(std::chrono::seconds access_lifetime = std::chrono::minutes(5),
                    std::chrono::milliseconds reply_delay = std::chrono::milliseconds(0)) {
    workos.rotate(access_lifetime, reply_delay);
    EXPECT_TRUE(store->save(workos.issue_refresh_token()));
    first_token = take(session.access_token_with(false, refresh()).wait());
  }

  // Refreshes through the fake WorkOS.
  [[nodiscard]] auth::session::Refresh refresh() const {
    return [base = workos.base()](std::string client_id, std::string token) {
      return auth::workos::refresh_at(base, client_id, token);
    };
  }

  [[nodiscard]] convex::ConnectOptions options(convex::RenewalTimings renewal = {}) const {
    return {.renewal = renewal, .refresh = refresh()};
  }

  template <class T>
  static T take(Result<T> result) {
    return test::take(std::move(result));
  }

  const TempHome home;
  const EnvGuard no_workspace{"TESSARIN_WORKSPACE", std::nullopt};
  FakeWorkos workos;
  FakeBackend backend;
  const EnvGuard deployment{"TESSARIN_CONVEX_URL", backend.url()};
  const std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  const auth::session::Session session =
      take(auth::session::Session::with_client_id("client_test", store));
  std::string first_token;
};

}  // namespace tessarin::test
