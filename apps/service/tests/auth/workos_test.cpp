/*
 * Exercises the WorkOS client's refresh, device-login start and device-login poll calls against a
 * FakeWorkos server whose replies are scripted per endpoint and served in order. Each test scripts
 * replies and makes calls. It then checks the returned Result, the form bodies and headers the
 * fake recorded, and the log events captured at info level. The Workos fixture owns one fake and
 * one capture for the whole test, while table tests that need a clean request count build their
 * own FakeWorkos per case. TearDown unpins the clock so a pinned time never reaches the next test.
 */
#include "auth/workos.hpp"

#include <sodium.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "clock.hpp"
#include "diagnostics/capture.hpp"
#include "diagnostics/span.hpp"
#include "support/fake_workos.hpp"

namespace tessarin::auth::workos {
namespace {

using namespace std::chrono_literals;
using test::FakeWorkos;
using test::FormFields;
using test::ScriptedReply;
using test::workos_error_body;

constexpr char kClientId[] = "client_01";
// kTokens is what decoding kTokensBody must yield: the JSON null last_name becomes an empty
// optional, and tests compare decoded tokens against it.
constexpr char kTokensBody[] =
    R"({"access_token":"access-1","refresh_token":"refresh-2",)"
    R"("user":{"id":"user_1","email":"ada@example.com","first_name":"Ada","last_name":null}})";
const Tokens kTokens{"access-1", "refresh-2",
                     WorkosUser{"user_1", "ada@example.com", "Ada", std::nullopt}};
// The first value bounds each attempt, as the 100 ms case below shows when 2 s replies time out.
// The second sets the pauses between attempts, so 1 ms keeps the retrying table cases fast.
constexpr RefreshTimings kQuickRetries{8s, 1ms};

// Every scripted reply is labelled JSON, even when its body is HTML or empty; delay makes the fake
// wait that long before answering.
ScriptedReply reply(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
  return ScriptedReply{status, {{"Content-Type", "application/json"}}, std::move(body), delay};
}

// expires_in and interval are pasted in unquoted, so a case can send any number text, including
// values past the 32-bit or 64-bit range; doubled braces are fmt's escape for literal braces.
std::string device_reply(std::string_view expires_in, std::string_view interval) {
  return fmt::format(
      R"({{"device_code":"device-1","user_code":"ABCD-EFGH",)"
      R"("verification_uri":"https://auth.example.com/device",)"
      R"("verification_uri_complete":"https://auth.example.com/device?code=ABCD-EFGH",)"
      R"("expires_in":{},"interval":{},"scope":"openid"}})",
      expires_in, interval);
}

// The login that device_reply("600", "5") decodes to, apart from expires_at, which tests set from
// the pinned clock before comparing; the poll request sends its device code.
const DeviceLogin kLogin{"device-1",
                         "ABCD-EFGH",
                         "https://auth.example.com/device",
                         "https://auth.example.com/device?code=ABCD-EFGH",
                         0,
                         5};

// Decodes unpadded URL-safe base64 with libsodium; decoded bytes are never longer than the text,
// so a buffer of the text's size suffices and is then trimmed to the length written.
std::string base64url_decode(std::string_view text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  // On malformed input a fixed non-JSON text comes back, which makes the strict JSON parse at the
  // caller fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return "not base64url";
  bytes.resize(length);
  return bytes;
}

class Workos : public testing::Test {
 protected:
  // Unpins the clock after every test so a time pinned in one test is not seen by the next.
  void TearDown() override { clock::set_now_for_testing(std::nullopt); }

  // The events of the refresh retries, without those of the HTTP layer.
  std::vector<diagnostics::Captured> retry_warnings() const {
    std::vector<diagnostics::Captured> warnings;
    // Keeps only events whose target is the WorkOS module, leaving out what the HTTP layer logs
    // under its own targets.
    for (diagnostics::Captured& event : capture_.events())
      if (event.target == "tessarin::auth::workos") warnings.push_back(std::move(event));
    return warnings;
  }

  FakeWorkos workos_;
  // Captures events from tessarin targets at info level and above for the fixture's lifetime;
  // events accumulate, so table tests compare counts before and after each case.
  diagnostics::Capture capture_{"tessarin=info"};
};

TEST_F(Workos, RefreshRetriesTransientFailuresAfterGrowingPauses) {
  workos_.script_token(reply(503, "busy"));
  workos_.script_token(reply(503, "busy"));
  workos_.script_token(reply(200, kTokensBody));

  // Timing the whole call shows that, under the default timings, the two pauses before the second
  // and third attempts add up to at least 750 ms.
  const auto start = std::chrono::steady_clock::now();
  const Result<Tokens> tokens = refresh_at(workos_.base(), kClientId, "refresh-1");
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(tokens.has_value()) << tokens.error().chain();
  EXPECT_EQ(*tokens, kTokens);
  EXPECT_GE(elapsed, 750ms);
  const auto requests = workos_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The third request repeats the first body: retries resend the same refresh token rather than a
  // new one.
  EXPECT_EQ(requests[2].body, requests[0].body);
  const auto warnings = retry_warnings();
  ASSERT_EQ(warnings.size(), 2u);
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_EQ(warnings[i].level, diagnostics::Level::Warn);
    EXPECT_EQ(warnings[i].record.message,
              "Retrying the same tessarin refresh credential after a transient WorkOS failure.");
    // Attempt numbers start at 1 and count failed attempts, so two failures give warnings 1 and 2,
    // and the successful third attempt logs none.
    EXPECT_EQ(warnings[i].record.fields.at("attempt"), i + 1);
    EXPECT_EQ(warnings[i].record.fields.at("error").at("message"),
              "WorkOS could not refresh the tessarin session: HTTP 503 Service Unavailable");
  }
}

TEST_F(Workos, RefreshRetriesOnlyTransientFailures) {
  struct Case {
    const char* name;
    std::vector<ScriptedReply> replies;
    std::optional<std::string> error;  // nothing: the tokens of kTokensBody
    std::size_t requests;
  };
  const std::string busy = "<html>busy</html>";
  // In these cases 503, 429 and a 200 whose body lacks tokens are retried, while 400 and 401 with
  // an error code end after one request. Three 503s use up the attempts: three requests but only
  // two warnings, since the last failure is returned rather than retried.
  const Case cases[] = {
      {"503 each time",
       {reply(503, busy), reply(503, busy), reply(503, busy)},
       "WorkOS could not refresh the tessarin session: HTTP 503 Service Unavailable",
       3},
      {"401 with invalid_grant is no expiry",
       {reply(401, workos_error_body("invalid_grant"))},
       "WorkOS could not refresh the tessarin session: invalid_grant (401 Unauthorized)",
       1},
      {"400 with another code",
       {reply(400, workos_error_body("invalid_client", "Unknown client."))},
       "WorkOS could not refresh the tessarin session: invalid_client (400 Bad Request): "
       "Unknown client.",
       1},
      {"429, then tokens", {reply(429, ""), reply(200, kTokensBody)}, std::nullopt, 2},
      {"a success that is not tokens, then tokens",
       {reply(200, R"({"access_token":"access-1"})"), reply(200, kTokensBody)},
       std::nullopt,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per case keeps each case's request count and reply queue separate.
    FakeWorkos workos;
    for (const ScriptedReply& scripted : c.replies) workos.script_token(scripted);
    const std::size_t warnings_before = retry_warnings().size();

    const Result<Tokens> tokens = refresh_at(workos.base(), kClientId, "refresh-1", kQuickRetries);

    if (c.error) {
      ASSERT_FALSE(tokens.has_value());
      EXPECT_EQ(tokens.error().chain(), *c.error);
      // An invalid_grant answered with 401 is not taken as an expired session; the rotation test
      // below shows the 400 form that is.
      EXPECT_FALSE(SessionExpired::find(tokens.error()).has_value());
    } else {
      ASSERT_TRUE(tokens.has_value()) << tokens.error().chain();
      EXPECT_EQ(*tokens, kTokens);
    }
    EXPECT_EQ(workos.requests().size(), c.requests);
    // Each retry logs one warning, so n requests leave n − 1 new warnings. These are counted
    // against the total before the case because capture_ is shared by all cases.
    EXPECT_EQ(retry_warnings().size() - warnings_before, c.requests - 1);
  }
}

TEST_F(Workos, RefreshAttemptsEndAtTheirOwnTimeOut) {
  // Each reply waits 2 s while each attempt allows 100 ms, so all three attempts time out.
  for (int i = 0; i < 3; ++i) workos_.script_token(reply(200, kTokensBody, 2s));

  const Result<Tokens> tokens =
      refresh_at(workos_.base(), kClientId, "refresh-1", RefreshTimings{100ms, 1ms});

  ASSERT_FALSE(tokens.has_value());
  EXPECT_THAT(tokens.error().message(),
              testing::StartsWith("Failed to reach WorkOS to refresh the session: The HTTP "
                                  "request failed: "));
  // The timeout error keeps a single underlying cause, and timeouts count as transient: three
  // requests, two retry warnings.
  EXPECT_EQ(tokens.error().links().size(), 1u);
  EXPECT_EQ(workos_.requests().size(), 3u);
  EXPECT_EQ(retry_warnings().size(), 2u);
}

TEST_F(Workos, RotationSpendsTheRefreshTokenAndItsReuseExpiresTheSession) {
  // Pins the clock in milliseconds; the fake stamps the access tokens it issues from this time.
  clock::set_now_for_testing(1'700'000'000'250.0);
  // Makes the fake rotate refresh tokens and issue access tokens that expire 300 s after issue;
  // issue_refresh_token hands out a valid starting token.
  workos_.rotate(300s);
  const std::string signed_in = workos_.issue_refresh_token();

  const Result<Tokens> rotated = refresh_at(workos_.base(), kClientId, signed_in);
  ASSERT_TRUE(rotated.has_value()) << rotated.error().chain();
  EXPECT_NE(rotated->refresh_token, signed_in);
  ASSERT_TRUE(rotated->user.has_value());
  EXPECT_EQ(rotated->user->display_name(), "Ada Lovelace");
  // Splits the access token at each dot: for "a.b.c" the loop pushes "a" and "b", stepping past
  // each dot, and the last part is pushed after it. Three parts are the header, payload and
  // signature of a JWT.
  const std::vector<std::string> parts = [&] {
    std::vector<std::string> split;
    std::string_view token = rotated->access_token;
    for (std::size_t dot; (dot = token.find('.')) != std::string_view::npos;
         token.remove_prefix(dot + 1))
      split.emplace_back(token.substr(0, dot));
    split.emplace_back(token);
    return split;
  }();
  ASSERT_EQ(parts.size(), 3u);
  const json::Value payload = json::parse_strict(base64url_decode(parts[1])).value();
  // exp is in whole seconds: 1'700'000'000'250 ms is 1'700'000'000 s once the 250 ms is dropped,
  // and adding 300 s gives 1'700'000'300.
  EXPECT_EQ(payload.at("exp"), 1'700'000'300);

  // Presenting the spent token again gets invalid_grant with 400, which the client reports as an
  // expired session rather than a transient failure.
  const Result<Tokens> reused = refresh_at(workos_.base(), kClientId, signed_in);
  ASSERT_FALSE(reused.has_value());
  const std::string detail =
      "invalid_grant (400 Bad Request): The refresh token is invalid or was already used.";
  EXPECT_EQ(reused.error().message(),
            "The tessarin sign-in has expired; sign in again. WorkOS said: " + detail);
  EXPECT_EQ(reused.error().root_kind(), ErrorKind::SessionExpired);
  const Error wrapped = Error(reused.error()).context("The credential transaction failed.");
  // SessionExpired::find looks through added context, so callers that wrap the error can still
  // detect the expiry and read the server's detail.
  ASSERT_TRUE(SessionExpired::find(wrapped).has_value());
  EXPECT_EQ(SessionExpired::find(wrapped)->detail, detail);
  // Two requests and no warnings: the reuse was not retried.
  EXPECT_EQ(workos_.requests().size(), 2u);
  EXPECT_TRUE(retry_warnings().empty());

  // The fake spends only the token presented, so the token from the rotation still refreshes.
  EXPECT_TRUE(refresh_at(workos_.base(), kClientId, rotated->refresh_token).has_value());
}

// Decoding errors reach the log; they must not carry any part of a reply's tokens.
TEST_F(Workos, DecodingErrorsNameTheKindAndPositionButNoReplyBytes) {
  struct Case {
    const char* body;
    const char* decoding_error;
  };
  const Case cases[] = {
      {R"({"access_token":"eyJ.SECRET","refresh_token":"SECRET-REFRESH)",
       "syntax error while parsing value - invalid string: missing closing quote at line 1 "
       "column 60"},
      {R"({"access_token":SECRET})",
       "syntax error while parsing value - invalid literal at line 1 column 17"},
      {R"({"access_token":"a","refresh_token":"b"} SECRET)",
       "trailing characters at line 1 column 42"},
      {R"({"access_token":"SECRET","refresh_token":"SECRET","user":"SECRET"})",
       "invalid type: string, expected struct WorkosUser for key `user`"},
      {R"({"access_token":"SECRET","refresh_token":["SECRET"]})",
       "invalid type: sequence, expected a string for key `refresh_token`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Unreadable payloads are retried like other transient failures, so each case scripts three
    // identical replies on the shared fake, consumed in order.
    for (int i = 0; i < 3; ++i) workos_.script_token(reply(200, c.body));

    const Result<Tokens> tokens = refresh_at(workos_.base(), kClientId, "refresh-1", kQuickRetries);

    ASSERT_FALSE(tokens.has_value());
    // The error names the decoding failure's kind and its line and column; each SECRET marker sits
    // where a token value would be.
    EXPECT_EQ(tokens.error().chain(),
              std::string("WorkOS returned an unreadable refresh payload: ") + c.decoding_error);
  }
  // Scans the fields of every captured event, across all cases and including retry warnings, for
  // the marker that each body places in its token values.
  for (const diagnostics::Captured& event : capture_.events())
    EXPECT_THAT(json::to_compact(event.record.fields), testing::Not(testing::HasSubstr("SECRET")));
}

// Poll outcomes follow the error code, whatever the status; 400 is the expected refusal.
TEST_F(Workos, PollOutcomeFollowsTheErrorCode) {
  struct Case {
    int status;
    std::string body;
    std::string outcome;  // the outcome's name, or the error chain
    bool http_warning;
  };
  // The 428 and 403 rows each log one warning for the non-400 status, yet their outcome still
  // follows the error code. Codes match case-sensitively, so Authorization_Pending is an unknown
  // code and a failure.
  const Case cases[] = {
      {400, workos_error_body("authorization_pending"), "pending", false},
      {428, workos_error_body("authorization_pending"), "pending", true},
      {400, workos_error_body("slow_down"), "slowdown", false},
      {403, workos_error_body("access_denied"), "denied", true},
      {400, workos_error_body("expired_token", "The code expired."), "expired", false},
      {200, R"({"access_token":"a","refresh_token":"r","user":null})", "complete a r", false},
      {400, workos_error_body("Authorization_Pending"),
       "WorkOS sign-in failed: Authorization_Pending", false},
      {400, workos_error_body("invalid_grant", "D"), "WorkOS sign-in failed: invalid_grant (D)",
       false},
      {400, "",
       "WorkOS returned an unreadable sign-in error.: syntax error while parsing value - "
       "unexpected end of input at line 1 column 0",
       false},
      {200, R"({"access_token":"a"})",
       "WorkOS returned an unexpected sign-in payload.: missing field `refresh_token`", false},
  };
  const auto describe = [](const Result<DevicePollOutcome>& outcome) -> std::string {
    if (!outcome) return outcome.error().chain();
    // Names in the order of DevicePollOutcome's alternatives, so a variant index picks its name;
    // Complete is handled apart so its tokens can be shown.
    constexpr const char* kNames[] = {"pending", "slowdown", "complete", "denied", "expired"};
    const auto* complete = std::get_if<DevicePollOutcome::Complete>(&outcome->value);
    if (complete == nullptr) return kNames[outcome->value.index()];
    // A null user decodes to no user, so the 200 row expects no " with a user" suffix.
    const Tokens& tokens = complete->tokens;
    return fmt::format("complete {} {}{}", tokens.access_token, tokens.refresh_token,
                       tokens.user ? " with a user" : "");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    workos_.script_token(reply(c.status, c.body));
    const std::size_t events_before = capture_.events().size();

    EXPECT_EQ(describe(poll_device_login(kClientId, kLogin, workos_.origin())), c.outcome);
    // Events are counted against the total before the call because capture_ accumulates over the
    // rows.
    EXPECT_EQ(capture_.events().size() - events_before, c.http_warning ? 1u : 0u);
  }
  // One token request per row: no poll outcome, success or failure, triggers a retry.
  EXPECT_EQ(workos_.requests().size(), std::size(cases));
}

TEST_F(Workos, StartCountsTheExpiryFromTheReplyTime) {
  constexpr double kNow = 1709622489123.25;
  struct Case {
    const char* expires_in;
    const char* interval;
    double expires_at;
    std::uint64_t interval_seconds;
  };
  // expires_at is the pinned time plus expires_in in milliseconds, so 600 s gives kNow + 600000.
  // expires_in is capped at 4294967295 s, so 2^32 and the 64-bit maximum give the same time, and
  // an interval of 0 is raised to 1 s.
  const Case cases[] = {
      {"600", "5", kNow + 600000, 5},
      {"0", "0", kNow, 1},
      {"4294967296", "7", kNow + 4294967295.0 * 1000, 7},
      {"18446744073709551615", "1", kNow + 4294967295.0 * 1000, 1},
  };
  // Pinned to a fractional millisecond, so the fraction must survive into expires_at.
  clock::set_now_for_testing(kNow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires_in);
    workos_.script_device_authorization(reply(200, device_reply(c.expires_in, c.interval)));

    const Result<DeviceLogin> login = start_device_login(kClientId, workos_.origin());

    ASSERT_TRUE(login.has_value()) << login.error().chain();
    DeviceLogin expected = kLogin;
    expected.expires_at = c.expires_at;
    expected.interval = c.interval_seconds;
    EXPECT_EQ(*login, expected);
  }
}

TEST_F(Workos, TheDeviceCodeStaysOutOfTheLoginsJsonForm) {
  DeviceLogin login = kLogin;
  login.expires_at = 1709623089123.25;
  // The device code is absent from the serialized login, and the remaining fields use camelCase
  // names.
  EXPECT_EQ(json::to_compact(json::write(login)),
            R"({"userCode":"ABCD-EFGH","verificationUri":"https://auth.example.com/device",)"
            R"("verificationUriComplete":"https://auth.example.com/device?code=ABCD-EFGH",)"
            R"("expiresAt":1709623089123.25,"interval":5})");
}

TEST_F(Workos, StartFailures) {
  struct Case {
    const char* client_id;
    ScriptedReply scripted;
    const char* error;
  };
  // An empty client id fails before any request. A non-JSON error reply is described by its HTTP
  // status alone, a JSON one by code, status and description, and a missing required field is
  // named.
  const Case cases[] = {
      {"", reply(200, device_reply("600", "5")),
       "Sign-in is not configured in this build: no WorkOS client id is set."},
      {kClientId, reply(500, "<html>oops</html>"),
       "WorkOS refused to start sign-in: HTTP 500 Internal Server Error"},
      {kClientId, reply(400, workos_error_body("invalid_client", "D")),
       "WorkOS refused to start sign-in: invalid_client (400 Bad Request): D"},
      {kClientId,
       reply(200, R"({"device_code":"d","user_code":"u","verification_uri":"v",)"
                  R"("expires_in":600,"interval":5})"),
       "WorkOS returned an unexpected device authorization payload.: missing field "
       "`verification_uri_complete`"},
      {kClientId,
       reply(200, R"({"device_code":"d","user_code":"u","verification_uri":"v",)"
                  R"("verification_uri_complete":"c","expires_in":600})"),
       "WorkOS returned an unexpected device authorization payload.: missing field `interval`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    FakeWorkos workos;
    workos.script_device_authorization(c.scripted);

    const Result<DeviceLogin> login = start_device_login(c.client_id, workos.origin());

    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(login.error().chain(), c.error);
    // A request is sent exactly when a client id is present.
    EXPECT_EQ(workos.requests().size(), *c.client_id == '\0' ? 0u : 1u);
  }
}

TEST_F(Workos, RequestsCarryTheFormInOrderTheUserAgentAndTheTrace) {
  // Characters that the form encoding must escape.
  const std::string client_id = "client 01&x=1";
  // One reply per call, in call order; the token endpoint's queue serves the pending poll first,
  // then the refresh.
  workos_.script_device_authorization(reply(200, device_reply("600", "5")));
  workos_.script_token(reply(400, workos_error_body("authorization_pending")));
  workos_.script_token(reply(200, kTokensBody));
  {
    // Entering an operation span around the three calls makes each request carry its trace id as
    // X-Request-Id.
    const auto in_command = diagnostics::operation("4bf92f3577b34da6a3ce929d0e0e4736").enter();
    ASSERT_TRUE(start_device_login(client_id, workos_.origin()).has_value());
    ASSERT_TRUE(poll_device_login(client_id, kLogin, workos_.origin()).has_value());
    // The refresh token holds a space, a plus and a slash, which must also survive the form
    // encoding.
    ASSERT_TRUE(refresh_at(workos_.base(), client_id, "refresh 1+/").has_value());
  }

  struct Expected {
    std::string_view path;
    FormFields fields;
  };
  // Form fields are compared in order, so each request must send client_id first, then the grant
  // type, then that grant's own value.
  const Expected expected[] = {
      {FakeWorkos::kDeviceAuthorizationPath, {{"client_id", client_id}}},
      {FakeWorkos::kTokenPath,
       {{"client_id", client_id},
        {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
        {"device_code", "device-1"}}},
      {FakeWorkos::kTokenPath,
       {{"client_id", client_id},
        {"grant_type", "refresh_token"},
        {"refresh_token", "refresh 1+/"}}},
  };
  const auto requests = workos_.requests();
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, expected[i].path);
    EXPECT_EQ(test::form_fields(requests[i].body), expected[i].fields);
    EXPECT_EQ(requests[i].header("Content-Type"), "application/x-www-form-urlencoded");
    // The user agent is the product name followed by the build's version string.
    EXPECT_EQ(requests[i].header("User-Agent"),
              std::string("tessarin/") + build_settings::kVersion);
    EXPECT_EQ(requests[i].header("X-Request-Id"), "4bf92f3577b34da6a3ce929d0e0e4736");
  }
}

TEST(WorkosUser, DisplayNameJoinsTheTrimmedNames) {
  struct Case {
    std::optional<std::string> first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> display_name;
  };
  // Names are trimmed of Unicode whitespace too, such as the no-break space and the ideographic
  // space, then joined by one space. A single surviving name stands alone, and when nothing is
  // left the display name is empty.
  const Case cases[] = {
      {"  Ada ", std::nullopt, "Ada"},
      {"Ada", "Lovelace", "Ada Lovelace"},
      {std::nullopt, "\u00a0Lovelace\u3000", "Lovelace"},
      {"   ", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const WorkosUser user{"user_1", "ada@example.com", c.first_name, c.last_name};
    EXPECT_EQ(user.display_name(), c.display_name);
  }
}

}  // namespace
}  // namespace tessarin::auth::workos
