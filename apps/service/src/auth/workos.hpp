#pragma once

// The WorkOS user-management API: the device sign-in (start, then one poll per call) and the
// refresh of a session, whose refresh token WorkOS rotates. Nothing here keeps state between
// calls.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "build_settings.hpp"
#include "error.hpp"
#include "json.hpp"

namespace tessarin::auth::workos {

inline constexpr std::string_view kApiOrigin = build_settings::kWorkosApiOrigin;

// The user-management API under `origin`, the base that `refresh_at` takes.
[[nodiscard]] std::string base_address(std::string_view origin);

struct WorkosUser {
  std::string id;
  std::string email;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;

  // The first and last name, each trimmed, joined by a blank; nothing when both are blank.
  [[nodiscard]] std::optional<std::string> display_name() const;

  bool operator==(const WorkosUser&) const = default;
};

constexpr auto json_record(json::Tag<WorkosUser>) {
  return json::record("WorkosUser", json::ArrayForm::accept, json::field<&WorkosUser::id>("id"),
                      json::field<&WorkosUser::email>("email"),
                      json::field<&WorkosUser::first_name>("first_name"),
                      json::field<&WorkosUser::last_name>("last_name"));
}

// A successful token reply; the refresh token replaces the one that was used.
struct Tokens {
  std::string access_token;
  std::string refresh_token;
  std::optional<WorkosUser> user;

  bool operator==(const Tokens&) const = default;
};

constexpr auto json_record(json::Tag<Tokens>) {
  return json::record(
      "Tokens", json::ArrayForm::accept, json::field<&Tokens::access_token>("access_token"),
      json::field<&Tokens::refresh_token>("refresh_token"), json::field<&Tokens::user>("user"));
}

// A started device sign-in, kept pending between polls.
struct DeviceLogin {
  std::string device_code;  // never leaves the application: not part of the JSON form
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  double expires_at = 0;       // milliseconds since the Unix epoch
  std::uint64_t interval = 1;  // seconds between polls, at least 1

  bool operator==(const DeviceLogin&) const = default;
};

constexpr auto json_record(json::Tag<DeviceLogin>) {
  return json::record(
      "DeviceLogin", json::field<&DeviceLogin::user_code>("userCode"),
      json::field<&DeviceLogin::verification_uri>("verificationUri"),
      json::field<&DeviceLogin::verification_uri_complete>("verificationUriComplete"),
      json::field<&DeviceLogin::expires_at>("expiresAt"),
      json::field<&DeviceLogin::interval>("interval"));
}

// What one poll learned.
struct DevicePollOutcome {
  struct Pending {};
  struct SlowDown {};
  struct Complete {
    Tokens tokens;
  };
  struct Denied {};
  struct Expired {};

  std::variant<Pending, SlowDown, Complete, Denied, Expired> value;
};

// WorkOS rejected the saved sign-in. It travels as an error of kind `SessionExpired`, found
// again with `find` under any context added on the way.
struct SessionExpired {
  std::string detail;  // WorkOS's refusal, as `describe_error` words it

  [[nodiscard]] std::string message() const;
  [[nodiscard]] Error error() const;
  [[nodiscard]] static std::optional<SessionExpired> find(const Error& error);
};

// A WorkOS error reply in one line.
struct ErrorDescription {
  std::optional<std::string> code;  // the reply's `error`, when the body is an error record
  std::string text;  // "invalid_grant (400 Bad Request): …", or "HTTP 503 Service Unavailable"
};

[[nodiscard]] ErrorDescription describe_error(int status, std::string_view body);

// A refused refresh: `SessionExpired` for 400 with the code invalid_grant, else a plain error.
[[nodiscard]] Error classify_refresh_failure(int status, std::string_view body);

// Fails without a request when `client_id` is empty: this build has no sign-in configured.
[[nodiscard]] Result<DeviceLogin> start_device_login(std::string_view client_id,
                                                     std::string_view origin = kApiOrigin);

// Exactly one token request; the caller decides what an expired login means.
[[nodiscard]] Result<DevicePollOutcome> poll_device_login(std::string_view client_id,
                                                          const DeviceLogin& login,
                                                          std::string_view origin = kApiOrigin);

struct RefreshTimings {
  std::chrono::milliseconds attempt_timeout{8000};
  // Before the second attempt; doubled before the third.
  std::chrono::milliseconds first_pause{250};
};

// Up to three attempts with the same refresh token while the failures are transient (no
// reply, an unreadable success, 408, 429, 5xx); warns before each retry.
[[nodiscard]] Result<Tokens> refresh_at(std::string_view base, std::string_view client_id,
                                        std::string_view refresh_token,
                                        const RefreshTimings& timings = {});
[[nodiscard]] Result<Tokens> refresh(std::string_view client_id, std::string_view refresh_token);

}  // namespace tessarin::auth::workos
