#pragma once

// Keeps a backend connection authenticated: shortly before the cached access token expires,
// a task of its own gets a fresh one from the session and installs it as the client's token
// callback.

#include <chrono>
#include <stop_token>

#include "auth/session.hpp"
#include "convex/client.hpp"

namespace tessarin::convex {

struct RenewalTimings {
  // A token is renewed this long before it expires.
  std::chrono::milliseconds renew_before{std::chrono::seconds(30)};
  // The longest single sleep while waiting, so that the wall clock is read again after a
  // suspended machine wakes; also the pause after each renewal, successful or not.
  std::chrono::milliseconds step{std::chrono::seconds(30)};
};

// The handle of one running renewal task. Dropping it stops the task at its next wait; a
// refresh already under way is never cut off, and the task's session and client handle go
// when it ends.
class Renewal {
 public:
  // `refresh` stands in for WorkOS when set.
  [[nodiscard]] static Renewal start(auth::session::Session session, BackendClient client,
                                     RenewalTimings timings = {},
                                     auth::session::Refresh refresh = {});

  Renewal(Renewal&&) noexcept = default;
  Renewal& operator=(Renewal&&) noexcept;
  Renewal(const Renewal&) = delete;
  Renewal& operator=(const Renewal&) = delete;
  ~Renewal();

 private:
  explicit Renewal(std::stop_source stop) : stop_(std::move(stop)) {}

  std::stop_source stop_;
};

// How long to wait before renewing a token that expires at `expires_at_ms` (epoch
// milliseconds; unknown means at once), seen at `now_ms`. Not greater than zero (or not a
// number) means renew now.
[[nodiscard]] double renewal_wait_ms(std::optional<double> expires_at_ms, double now_ms,
                                     std::chrono::milliseconds renew_before);

// The next sleep while waiting `wait_ms` (as `renewal_wait_ms` gives it): the wait, but at
// most `step`; zero when the wait is not greater than zero or not a number.
[[nodiscard]] std::chrono::nanoseconds renewal_sleep(double wait_ms,
                                                     std::chrono::milliseconds step);

}  // namespace tessarin::convex
