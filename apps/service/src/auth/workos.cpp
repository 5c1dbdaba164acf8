/*
 * Speaks to WorkOS's user-management API over HTTP: it starts a device sign-in, polls it, and
 * exchanges a refresh token for new tokens. Every reply body is read through `decode`, which
 * rewrites parse and record errors so that they quote no text from the reply. Refusals are worded
 * by `describe_error`. For a refresh, a 400 `invalid_grant` becomes the `SessionExpired` error,
 * which `SessionExpired::find` later picks out of an error chain by its kind and prefix.
 * `refresh_at` resends one prepared request while failures are transient, up to three attempts
 * with doubling pauses.
 */
#include "auth/workos.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "clock.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/send.hpp"
#include "http.hpp"
#include "text.hpp"

namespace tessarin::auth::workos {
namespace {

using namespace std::chrono_literals;

constexpr diagnostics::Module kLogModule{"tessarin::auth::workos"};

constexpr std::string_view kUserManagementPath = "/user_management";
constexpr std::string_view kDeviceAuthorizationPath = "/authorize/device";
constexpr std::string_view kTokenPath = "/authenticate";
constexpr std::string_view kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";
// Applies to the device sign-in requests; refresh attempts take their time limit from
// `RefreshTimings`.
constexpr std::chrono::milliseconds kRequestTimeout = 20s;
// Counts the first attempt, so at most two retries follow it.
constexpr int kRefreshAttempts = 3;
// A longer lifetime counts as this many seconds.
constexpr std::uint64_t kMaxExpiresIn = 4294967295;
// Both `message` and `find` use this text, so an expiry error is recognised by its leading words;
// changing them changes what `find` matches.
constexpr std::string_view kExpiredPrefix =
    "The tessarin sign-in has expired; sign in again. WorkOS said: ";

// The device authorization reply; WorkOS's optional `verification_uri_complete` and
// `interval` are required here.
struct DeviceResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  // Seconds until the device code expires; `device_login` clamps it and turns it into an absolute
  // time.
  std::uint64_t expires_in = 0;
  // Seconds between polls; `device_login` turns zero into one.
  std::uint64_t interval = 0;
};

constexpr auto json_record(json::Tag<DeviceResponse>) {
  return json::record(
      "DeviceResponse", json::ArrayForm::accept,
      json::field<&DeviceResponse::device_code>("device_code"),
      json::field<&DeviceResponse::user_code>("user_code"),
      json::field<&DeviceResponse::verification_uri>("verification_uri"),
      json::field<&DeviceResponse::verification_uri_complete>("verification_uri_complete"),
      json::field<&DeviceResponse::expires_in>("expires_in"),
      json::field<&DeviceResponse::interval>("interval"));
}

struct ErrorResponse {
  std::string error;
  // When the description is absent, `describe_error` and the poll's failure show the code alone.
  std::optional<std::string> error_description;
};

constexpr auto json_record(json::Tag<ErrorResponse>) {
  return json::record("ErrorResponse", json::ArrayForm::accept,
                      json::field<&ErrorResponse::error>("error"),
                      json::field<&ErrorResponse::error_description>("error_description"));
}

// Whether `text` is the " at line L column C" that ends a parse error.
bool is_position(std::string_view text) {
  constexpr std::string_view kLine = " at line ";
  constexpr std::string_view kColumn = " column ";
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!text.starts_with(kLine)) return false;
  text.remove_prefix(kLine.size());
  const std::size_t column = text.find(kColumn);
  return column != std::string_view::npos && digits(text.substr(0, column)) &&
         digits(text.substr(column + kColumn.size()));
}

// WorkOS replies carry tokens, and decoding errors end up in the log: a cut-off token reply
// would put part of a token there. These keep the kind of failure and where it happened.
//
// The parser quotes input in single quotes ("number overflow parsing '1e999'") and after
// a semicolon ("; last read: '…'"); the description stops before either.
Error parse_failure(const Error& error) {
  const std::string_view message = error.message();
  const std::size_t mark = message.rfind(" at line ");
  const bool positioned = mark != std::string_view::npos && is_position(message.substr(mark));
  std::string_view description = positioned ? message.substr(0, mark) : message;
  description = description.substr(0, description.find_first_of(";'"));
  while (description.ends_with(' ') || description.ends_with(':')) description.remove_suffix(1);
  std::string text(description);
  if (positioned) text += message.substr(mark);
  return Error(ErrorKind::Json, std::move(text));
}

// A record error quotes the value that did not fit after its type: "invalid type: string
// "…", expected a string for key `user`". Missing and duplicate fields and wrong array
// lengths quote nothing of the reply.
Error record_failure(const Error& error) {
  const std::string_view message = error.message();
  const std::size_t colon = message.find(": ");
  const std::size_t expected = message.rfind(", expected ");
  // Without ": ", the whole message is kept; with one but no ", expected " after it, only the text
  // before the colon is kept.
  if (colon == std::string_view::npos || expected == std::string_view::npos || expected < colon)
    return Error(ErrorKind::Json, std::string(message.substr(0, colon)));
  std::string_view found = message.substr(colon + 2, expected - colon - 2);
  // Traced on `invalid type: string "abc", expected a string for key user`: `found` is `string
  // "abc"`, which is cut before the ` "` to `string`. The result is `invalid type: string,
  // expected a string for key user`.
  found = found.substr(0, std::min(found.find(" `"), found.find(" \"")));
  return Error(ErrorKind::Json,
               fmt::format("{}: {}{}", message.substr(0, colon), found, message.substr(expected)));
}

template <class T>
Result<T> decode(std::string_view body) {
  const Result<json::Value> value = json::parse_strict(body);
  if (!value) return parse_failure(value.error());
  Result<T> record = json::read_naming_keys<T>(*value);
  if (!record) return record_failure(record.error());
  return record;
}

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

bool is_transient(int status) {
  // Timeouts, rate limits and server errors count as transient, and these are the only refusals
  // `refresh_at` retries.
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

http::Request form_post(std::string url, std::string body, std::chrono::milliseconds timeout) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = std::move(url);
  request.headers = {{"User-Agent", fmt::format("tessarin/{}", build_settings::kVersion)},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = std::move(body);
  request.timeout = timeout;
  return request;
}

DeviceLogin device_login(DeviceResponse reply, double now_millis) {
  // With `expires_in` 300 at `now_millis` 1000, the login expires at 301000; an `interval` of 0
  // becomes 1.
  const std::uint64_t lifetime = std::min(reply.expires_in, kMaxExpiresIn);
  return DeviceLogin{std::move(reply.device_code),
                     std::move(reply.user_code),
                     std::move(reply.verification_uri),
                     std::move(reply.verification_uri_complete),
                     now_millis + static_cast<double>(lifetime) * 1000.0,
                     std::max<std::uint64_t>(reply.interval, 1)};
}

// The outcomes that a refusal's error code names (RFC 8628, section 3.5).
std::optional<DevicePollOutcome> poll_outcome(std::string_view code) {
  using Outcome = DevicePollOutcome;
  // Each standard refusal maps to its outcome; any other code yields nothing, and
  // `poll_device_login` then turns it into an error.
  if (code == "authorization_pending") return Outcome{Outcome::Pending{}};
  if (code == "slow_down") return Outcome{Outcome::SlowDown{}};
  if (code == "access_denied") return Outcome{Outcome::Denied{}};
  if (code == "expired_token") return Outcome{Outcome::Expired{}};
  return std::nullopt;
}

struct AttemptFailure {
  Error error;
  bool transient;
};

// Sorts one attempt's failure. An unreachable service and an unreadable success body count as
// transient; a refusal counts as transient only when `is_transient` says so for its status.
tl::expected<Tokens, AttemptFailure> refresh_once(const http::Request& request) {
  const Result<http::Response> reply = diagnostics::send(request, "workos:authenticate");
  if (!reply) {
    return tl::unexpected(AttemptFailure{
        Error(ErrorKind::Http, fmt::format("Failed to reach WorkOS to refresh the session: {}",
                                           reply.error().chain())),
        true});
  }
  if (!is_success(reply->status)) {
    // The refusal goes through `classify_refresh_failure`, so a refused grant becomes the expiry
    // error. Its status, 400, is not transient, so it ends the retries at once.
    return tl::unexpected(AttemptFailure{classify_refresh_failure(reply->status, reply->body),
                                         is_transient(reply->status)});
  }
  Result<Tokens> tokens = decode<Tokens>(reply->body);
  if (!tokens) {
    return tl::unexpected(AttemptFailure{
        Error(ErrorKind::Json, fmt::format("WorkOS returned an unreadable refresh payload: {}",
                                           tokens.error().chain())),
        true});
  }
  return std::move(*tokens);
}

}  // namespace

// The origin followed by `/user_management`; every endpoint path in this file is appended to this
// base.
std::string base_address(std::string_view origin) {
  return fmt::format("{}{}", origin, kUserManagementPath);
}

std::optional<std::string> WorkosUser::display_name() const {
  std::string name;
  // Each present name is trimmed, blank ones are skipped, and the rest are joined by one space.
  // For example, " x " with no last name gives "x", and two blank names give nothing.
  for (const std::optional<std::string>* part : {&first_name, &last_name}) {
    if (!part->has_value()) continue;
    const std::string_view trimmed = trim_whitespace(**part);
    if (trimmed.empty()) continue;
    if (!name.empty()) name += ' ';
    name += trimmed;
  }
  if (name.empty()) return std::nullopt;
  return name;
}

std::string SessionExpired::message() const {
  return fmt::format("{}{}", kExpiredPrefix, detail);
}

Error SessionExpired::error() const {
  return Error(ErrorKind::SessionExpired, message());
}

std::optional<SessionExpired> SessionExpired::find(const Error& error) {
  // Walks every link of the chain, so an expiry wrapped in outer context is still found. A link
  // must have both the kind and the prefix, and the detail is whatever follows the prefix.
  for (const Error::Link& link : error.links())
    if (link.kind == ErrorKind::SessionExpired && link.message.starts_with(kExpiredPrefix))
      return SessionExpired{link.message.substr(kExpiredPrefix.size())};
  return std::nullopt;
}

ErrorDescription describe_error(int status, std::string_view body) {
  const Result<ErrorResponse> reply = decode<ErrorResponse>(body);
  // An unreadable body gives no code, so `classify_refresh_failure` cannot find `invalid_grant` in
  // it, and the text is only the status.
  if (!reply) return {std::nullopt, fmt::format("HTTP {}", http::status_text(status))};
  const std::string suffix = reply->error_description ? ": " + *reply->error_description : "";
  // A readable body gives text of the form "code (status text): description", where the part after
  // the colon appears only when a description is present.
  return {reply->error, fmt::format("{} ({}){}", reply->error, http::status_text(status), suffix)};
}

Error classify_refresh_failure(int status, std::string_view body) {
  ErrorDescription description = describe_error(status, body);
  // Only status 400 with the code `invalid_grant` ends the session; the same code with any other
  // status stays an ordinary HTTP error.
  if (status == 400 && description.code == "invalid_grant")
    return SessionExpired{std::move(description.text)}.error();
  return Error(ErrorKind::Http,
               fmt::format("WorkOS could not refresh the tessarin session: {}", description.text));
}

Result<DeviceLogin> start_device_login(std::string_view client_id, std::string_view origin) {
  // An empty client id fails before any request is sent.
  if (client_id.empty())
    return Error::other("Sign-in is not configured in this build: no WorkOS client id is set.");
  http::Request request =
      form_post(fmt::format("{}{}", base_address(origin), kDeviceAuthorizationPath),
                http::form_body({{"client_id", client_id}}), kRequestTimeout);
  const http::Response reply = TRY(diagnostics::send(std::move(request), "workos:authorize/device")
                                       .context("Failed to reach WorkOS to start sign-in."));
  if (!is_success(reply.status)) {
    return Error(ErrorKind::Http, fmt::format("WorkOS refused to start sign-in: {}",
                                              describe_error(reply.status, reply.body).text));
  }
  DeviceResponse device = TRY(decode<DeviceResponse>(reply.body)
                                  .context("WorkOS returned an unexpected device authorization "
                                           "payload."));
  return device_login(std::move(device), clock::now_millis());
}

Result<DevicePollOutcome> poll_device_login(std::string_view client_id, const DeviceLogin& login,
                                            std::string_view origin) {
  http::Request request = form_post(fmt::format("{}{}", base_address(origin), kTokenPath),
                                    http::form_body({{"client_id", client_id},
                                                     {"grant_type", kDeviceCodeGrant},
                                                     {"device_code", login.device_code}}),
                                    kRequestTimeout);
  // The standard's error replies, "authorization_pending" among them, come with 400.
  const http::Response reply =
      TRY(diagnostics::send(std::move(request), "workos:authenticate", {400})
              .context("Failed to reach WorkOS while waiting for sign-in."));
  // A 2xx reply is the finished sign-in; its tokens must decode, or the poll fails.
  if (is_success(reply.status)) {
    Tokens tokens =
        TRY(decode<Tokens>(reply.body).context("WorkOS returned an unexpected sign-in payload."));
    return DevicePollOutcome{DevicePollOutcome::Complete{std::move(tokens)}};
  }
  // Any other reply must be a readable standard error body; otherwise, the poll fails with that
  // decoding error.
  const ErrorResponse refusal = TRY(
      decode<ErrorResponse>(reply.body).context("WorkOS returned an unreadable sign-in error."));
  if (std::optional<DevicePollOutcome> outcome = poll_outcome(refusal.error)) return *outcome;
  const std::string detail =
      refusal.error_description ? fmt::format(" ({})", *refusal.error_description) : "";
  // A code the standard does not name ends the sign-in with an error that carries the code and any
  // description.
  return Error(ErrorKind::Http, fmt::format("WorkOS sign-in failed: {}{}", refusal.error, detail));
}

Result<Tokens> refresh_at(std::string_view base, std::string_view client_id,
                          std::string_view refresh_token, const RefreshTimings& timings) {
  // The request is built once and sent unchanged on every attempt, so each retry offers the same
  // refresh token.
  const http::Request request = form_post(fmt::format("{}{}", base, kTokenPath),
                                          http::form_body({{"client_id", client_id},
                                                           {"grant_type", "refresh_token"},
                                                           {"refresh_token", refresh_token}}),
                                          timings.attempt_timeout);
  for (int attempt = 0;; ++attempt) {
    auto outcome = refresh_once(request);
    if (outcome) return std::move(*outcome);
    AttemptFailure& failure = outcome.error();
    // A non-transient failure returns at once; a transient one returns only on the third attempt,
    // when `attempt + 1` reaches `kRefreshAttempts`.
    if (!failure.transient || attempt + 1 == kRefreshAttempts) return std::move(failure.error);
    TESSARIN_WARN("Retrying the same tessarin refresh credential after a transient WorkOS failure.",
                  {"attempt", attempt + 1}, {"error", diagnostics::error(failure.error)});
    // Pauses double: `first_pause` after the first failure and twice that after the second. No
    // pause follows the last attempt.
    std::this_thread::sleep_for(timings.first_pause * (1 << attempt));
  }
}

Result<Tokens> refresh(std::string_view client_id, std::string_view refresh_token) {
  return refresh_at(base_address(kApiOrigin), client_id, refresh_token);
}

}  // namespace tessarin::auth::workos
