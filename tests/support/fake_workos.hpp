#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_http_server.hpp"

namespace tessarin::test {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The fields of an application/x-www-form-urlencoded body, decoded, in their order.
[[nodiscard]] FormFields form_fields(std::string_view body);

// A WorkOS error reply's body: {"error": code, "error_description": description}.
[[nodiscard]] std::string workos_error_body(std::string_view code,
                                            std::optional<std::string_view> description = {});

// An unsecured JWT (RFC 7519, section 6) carrying `payload` as its claims, unchanged: nobody
// here checks signatures.
[[nodiscard]] std::string unsigned_jwt(std::string_view payload);

// The WorkOS user-management API on 127.0.0.1. Each endpoint answers with the replies
// scripted for it, in order. In rotating mode the token endpoint then answers refresh grants
// as WorkOS does: a live refresh token gets a fresh pair and is spent, anything else gets 400
// invalid_grant.
class FakeWorkos {
 public:
  static constexpr std::string_view kDeviceAuthorizationPath = "/user_management/authorize/device";
  static constexpr std::string_view kTokenPath = "/user_management/authenticate";

  // On `port`, or on one the system picks when it is 0: a build whose WorkOS origin names a
  // fixed loopback port reaches it there.
  explicit FakeWorkos(std::uint16_t port = 0) : server_(port) {}

  // "http://127.0.0.1:<port>", in place of WorkOS's API origin.
  [[nodiscard]] std::string origin() const { return server_.url(); }
  // The origin followed by "/user_management".
  [[nodiscard]] std::string base() const;

  void script_device_authorization(ScriptedReply reply);
  void script_token(ScriptedReply reply);

  // From now on refresh grants are answered with an unsigned JWT access token (its payload's
  // `exp` `access_lifetime` after the clock's now, in seconds), a new refresh token and the
  // user "user_01FAKE" <ada@example.com>, Ada Lovelace. Other grants get 400
  // unsupported_grant_type. Each reply is held back `reply_delay`, so that callers overlap.
  void rotate(std::chrono::seconds access_lifetime = std::chrono::minutes(5),
              std::chrono::milliseconds reply_delay = std::chrono::milliseconds(0));
  // Scripts a whole device sign-in: the authorization (code "ABCD-EFGH", 1 s interval), then
  // `pending_polls` answers authorization_pending, then the user's approval with a fresh
  // access token and a live refresh token. Call `rotate` first.
  void script_device_sign_in(unsigned pending_polls);
  // A live refresh token, as a finished sign-in leaves one.
  [[nodiscard]] std::string issue_refresh_token();

  [[nodiscard]] std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  ScriptedReply answer_refresh(const RecordedRequest& request);
  std::string new_refresh_token();  // with `mutex_` held

  std::mutex mutex_;
  std::chrono::seconds access_lifetime_{0};
  std::chrono::milliseconds reply_delay_{0};
  std::set<std::string, std::less<>> live_refresh_tokens_;
  std::uint64_t issued_ = 0;
  // Last: its connection threads stop before the state they use goes.
  FakeHttpServer server_;
};

}  // namespace tessarin::test
