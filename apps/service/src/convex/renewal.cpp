/*
 * Runs the renewal loop of a backend connection on a detached task and returns a handle whose stop
 * source ends it. The loop waits until the cached token is due, asks the session for a fresh one,
 * installs a fetcher built from it as the client's token callback, and then pauses for one step. A
 * failed renewal is logged and retried after that pause. renewal_wait_ms and renewal_sleep compute
 * the wait.
 */
#include "convex/renewal.hpp"

#include <optional>
#include <string>
#include <utility>

#include "auth/workos.hpp"
#include "clock.hpp"
#include "diagnostics/log.hpp"
#include "runtime/sleep.hpp"
#include "runtime/task.hpp"

namespace tessarin::convex {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin::convex::renewal", "tessarin::convex"};

using auth::session::Refresh;
using auth::session::Session;

// Sleeps until the token is due, in steps of at most `timings.step`; false once stop was
// requested.
bool wait_until_due(std::optional<double> expires_at_ms, const RenewalTimings& timings,
                    const std::stop_token& stop) {
  for (;;) {
    // The wait is recomputed from the wall clock on every step, so a machine that slept past the
    // due time renews as soon as it wakes.
    const double wait_ms = renewal_wait_ms(expires_at_ms, clock::now_millis(), timings.renew_before);
    // The negated comparison also treats NaN as due.
    if (!(wait_ms > 0)) return !stop.stop_requested();
    if (!runtime::sleep_for(renewal_sleep(wait_ms, timings.step), stop)) return false;
  }
}

void run(const Session& session, const BackendClient& client, const RenewalTimings& timings,
         const Refresh& refresh, const std::stop_token& stop) {
  std::optional<double> expires_at_ms = session.token_expires_at();
  while (wait_until_due(expires_at_ms, timings, stop)) {
    Result<std::string> token = session.access_token_with(false, refresh).wait();
    if (token) {
      client.set_token_callback(session.auth_fetcher(std::move(*token)));
      // The expiry is read again only after a success, so the next wait aims at the new token.
      // After a failure the old expiry stays, and the token is due again right after the pause.
      expires_at_ms = session.token_expires_at();
    } else {
      TESSARIN_WARN("Could not renew the tessarin sign-in; retrying.",
                    {"error", diagnostics::error(token.error())});
    }
    // This pause keeps a failing refresh with an expiry already past from retrying in a tight
    // loop.
    if (!runtime::sleep_for(timings.step, stop)) return;
  }
}

}  // namespace

double renewal_wait_ms(std::optional<double> expires_at_ms, double now_ms,
                       std::chrono::milliseconds renew_before) {
  // An unknown expiry gives a due time of 0, so the wait is negative and renewal happens at once.
  // Example: expiry 100000, renew_before 30 s, now 50000 gives due 70000 and a wait of 20000 ms.
  const double due_ms =
      expires_at_ms ? *expires_at_ms - static_cast<double>(renew_before.count()) : 0;
  return due_ms - now_ms;
}

std::chrono::nanoseconds renewal_sleep(double wait_ms, std::chrono::milliseconds step) {
  if (!(wait_ms > 0)) return std::chrono::nanoseconds(0);
  // The shorter one is taken in milliseconds: a wait of centuries has no nanosecond count.
  if (wait_ms >= static_cast<double>(step.count())) return step;
  // Example: a wait of 1500.5 ms with a 30 s step gives 1500500000 ns.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double, std::milli>(wait_ms));
}

Renewal Renewal::start(Session session, BackendClient client, RenewalTimings timings,
                       Refresh refresh) {
  std::stop_source stop;
  // The task is detached: it ends at its next wait once stop is requested.
  (void)runtime::spawn([session = std::move(session), client = std::move(client), timings,
                        refresh = std::move(refresh), token = stop.get_token()] {
    run(session, client, timings, refresh, token);
  });
  return Renewal(std::move(stop));
}

Renewal& Renewal::operator=(Renewal&& other) noexcept {
  if (this != &other) {
    // The task this handle owned is stopped before the other handle's stop source is taken over,
    // so the old task does not keep running without a handle.
    stop_.request_stop();
    stop_ = std::move(other.stop_);
  }
  return *this;
}

// A moved-from handle holds no stop state, so requesting a stop on it does nothing.
Renewal::~Renewal() { stop_.request_stop(); }

}  // namespace tessarin::convex
