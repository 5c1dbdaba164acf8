/*
 * Tests the background renewal of the sign-in token on a Convex connection. renewal_wait_ms gives
 * the milliseconds left until the renewal point, renew_before ahead of expiry. renewal_sleep
 * limits one sleep to a step and stays well defined for huge, infinite or NaN waits. The other
 * tests run connect against the fake backend and token service of test::SignedIn. Through the
 * Authenticate messages received and the refresh requests made, they check that renewal comes
 * early, failures are retried while keeping the first authentication, far expiries are not spun
 * on, and dropping the Connection stops the loop.
 */
#include "convex/renewal.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clock.hpp"
#include "convex/connect.hpp"
#include "diagnostics/capture.hpp"
#include "support/eventually.hpp"
#include "support/signed_in.hpp"

namespace tessarin::convex {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// The tokens the client authenticated with, in order.
std::vector<std::string> authenticated_with(const test::FakeBackend& backend) {
  // Parses each Authenticate message as JSON and takes its "value" member, the token it carried.
  std::vector<std::string> tokens;
  for (const test::ReceivedMessage& message : backend.messages())
    if (message.type == "Authenticate")
      tokens.push_back(nlohmann::json::parse(message.text).at("value"));
  return tokens;
}

TEST(RenewalWait, IsTheTimeLeftBeforeTheRenewalPoint) {
  struct Case {
    std::optional<double> expires_at;
    double now;
    double expected;
  };
  // With a 30 s margin, an expiry of 600000 ms and now 0 give 600000 − 30000 − 0 = 570000. With no
  // known expiry the cases give −now, so the renewal is due at once.
  const Case cases[] = {
      {600000, 0, 570000},  // ten minutes left: renew after nine and a half
      {600000, 570000, 0},
      {600000, 599000, -29000},
      {std::nullopt, 1000, -1000},  // unknown expiry: at once
      {std::nullopt, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(renewal_wait_ms(c.expires_at, c.now, 30s), c.expected) << c.now;
  // A NaN expiry gives a NaN wait; it is not turned into a number.
  EXPECT_TRUE(std::isnan(
      renewal_wait_ms(std::numeric_limits<double>::quiet_NaN(), 0, 30s)));
}

TEST(RenewalSleep, IsTheWaitUpToOneStepWithoutOverflow) {
  struct Case {
    const char* name;
    double wait_ms;
    std::chrono::nanoseconds expected;
  };
  // 400 years of 366 days in milliseconds is about 1.26e13. In nanoseconds that is about 1.26e19,
  // beyond the int64 maximum of about 9.22e18.
  constexpr double kCenturies = 400.0 * 366 * 24 * 3600 * 1000;
  // Positive waits are capped at the 30 s step, and a shorter wait keeps its fraction: 1500.5 ms
  // becomes 1500500 µs. Zero, negative and NaN waits give no sleep.
  const Case cases[] = {
      {"longer than a step", 570000, 30s},
      {"shorter than a step", 1500.5, 1500500us},
      {"exactly a step", 30000, 30s},
      {"centuries", kCenturies, 30s},
      {"beyond any integer", 1e300, 30s},
      {"infinite", std::numeric_limits<double>::infinity(), 30s},
      {"due", 0, 0ns},
      {"overdue by centuries", -kCenturies, 0ns},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 0ns},
  };
  for (const Case& c : cases) EXPECT_EQ(renewal_sleep(c.wait_ms, 30s), c.expected) << c.name;
}

// CPU time the whole process has used so far.
std::chrono::nanoseconds process_cpu_time() {
  // CLOCK_PROCESS_CPUTIME_ID counts the CPU time of all threads, so a busy renewal thread shows up
  // here.
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST(RenewalTest, ATokenExpiringCenturiesAwayIsWaitedForNotSpunOn) {
  // Its wait in nanoseconds does not fit in 64 bits.
  test::SignedIn signed_in(std::chrono::hours(24 * 366 * 400));
  Connection connection = test::SignedIn::take(connect(
      signed_in.session, signed_in.first_token, signed_in.options({.step = 20ms})));
  ASSERT_TRUE(eventually([&] { return !authenticated_with(signed_in.backend).empty(); }));

  // Sampling starts only after the first authentication, so the work of connecting is not counted
  // against the bound.
  const auto used_before = process_cpu_time();
  std::this_thread::sleep_for(500ms);
  const auto used = process_cpu_time() - used_before;

  // A renewal loop that spins takes a whole core for the whole time.
  EXPECT_LT(used, 150ms);
  EXPECT_EQ(signed_in.workos.requests().size(), 1u);  // the seed's refresh only
}

TEST(RenewalTest, AuthenticatesWithAFreshTokenBeforeTheOldOneExpires) {
  // The token lives 3 s and renewal starts 2 s before expiry, so the second Authenticate should
  // come about 1 s in.
  test::SignedIn signed_in(3s);
  const double old_expiry = *signed_in.session.token_expires_at();
  Connection connection = test::SignedIn::take(connect(
      signed_in.session, signed_in.first_token, signed_in.options({.renew_before = 2s, .step = 50ms})));

  ASSERT_TRUE(eventually([&] { return authenticated_with(signed_in.backend).size() >= 2; }));
  // Checked once the second Authenticate has arrived, which shows it came before the old token ran
  // out.
  EXPECT_LT(clock::now_millis(), old_expiry);
  const std::vector<std::string> tokens = authenticated_with(signed_in.backend);
  EXPECT_EQ(tokens[0], signed_in.first_token);
  EXPECT_NE(tokens[1], signed_in.first_token);
  EXPECT_GT(*signed_in.session.token_expires_at(), old_expiry);
}

TEST(RenewalTest, AFailedRenewalIsLoggedAndRetriedKeepingTheAuthentication) {
  const diagnostics::Capture capture;
  // Inside the session's reuse margin, so that every renewal refreshes.
  test::SignedIn signed_in(30s);
  std::atomic<int> attempts{0};
  // A renew_before of 1h exceeds the 30 s lifetime, so renewal is due from the start. The refresh
  // below always fails and counts its calls.
  ConnectOptions options = signed_in.options({.renew_before = 1h, .step = 50ms});
  options.refresh = [&attempts](std::string, std::string) -> Result<auth::workos::Tokens> {
    ++attempts;
    return Error::other("WorkOS is down.");
  };
  Connection connection =
      test::SignedIn::take(connect(signed_in.session, signed_in.first_token, std::move(options)));

  // Each failed attempt is counted before its warning is logged: wait for the warnings.
  const auto warnings = [&capture] {
    std::vector<diagnostics::Captured> found;
    for (const diagnostics::Captured& event : capture.events())
      if (event.record.message == "Could not renew the tessarin sign-in; retrying.")
        found.push_back(event);
    return found;
  };
  ASSERT_TRUE(eventually([&] { return warnings().size() >= 3; }));
  EXPECT_GE(attempts, 3);
  for (const diagnostics::Captured& event : warnings()) EXPECT_EQ(event.target, "tessarin::convex");
  ASSERT_TRUE(eventually([&] { return !authenticated_with(signed_in.backend).empty(); }));
  // After the failures the first token is still the only one sent, and no second Authenticate
  // follows.
  EXPECT_EQ(authenticated_with(signed_in.backend), std::vector{signed_in.first_token});
}

TEST(RenewalTest, DroppingStopsAtTheNextWaitButLetsAStartedRefreshFinish) {
  test::SignedIn signed_in(30s, 200ms);
  // The stored value before renewal, so that a changed store later shows the refresh finished.
  const std::optional<std::string> before = *signed_in.store->load();
  std::optional<Connection> connection = test::SignedIn::take(connect(
      signed_in.session, signed_in.first_token, signed_in.options({.renew_before = 1h, .step = 10ms})));
  // The seed's refresh and the renewal's, which is now under way.
  ASSERT_TRUE(eventually([&] { return signed_in.workos.requests().size() == 2; }));

  // The Connection is dropped while the renewal's refresh is in flight. The 600 ms sleep gives
  // that refresh time to finish, and at a 10 ms step a still-running loop would have started more
  // requests.
  connection.reset();
  std::this_thread::sleep_for(600ms);

  // Still two requests: no renewal began after the drop.
  EXPECT_EQ(signed_in.workos.requests().size(), 2u);
  // The refresh ran to the end: its replacement token was saved and is live.
  EXPECT_NE(*signed_in.store->load(), before);
  EXPECT_TRUE(signed_in.session.access_token_with(true, signed_in.refresh()).wait());
}

}  // namespace
}  // namespace tessarin::convex
