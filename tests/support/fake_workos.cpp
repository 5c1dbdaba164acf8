/*
 * Plays the WorkOS user-management endpoints on a FakeHttpServer, answering with scripted replies
 * first and then with a refresh-grant responder that `rotate` installs on the token path. Refresh
 * tokens are minted from a counter into `live_refresh_tokens_`, and answering a grant erases the
 * token it presents, so each one works once. Access tokens are unsigned JWTs whose `exp` comes
 * from the clock plus `access_lifetime_`. `mutex_` guards this state because the responder runs on
 * the server's connection threads while a test may still be scripting.
 */
#include "support/fake_workos.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include <nlohmann/json.hpp>

#include "clock.hpp"
#include "support/base64.hpp"

namespace tessarin::test {
namespace {

using Json = nlohmann::ordered_json;

// Deleter that hands curl_easy_unescape's buffer back to curl_free, the release call curl requires
// for memory it allocates.
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

// Percent-decoding; a form writes a blank as "+".
std::string unescape(std::string text) {
  // curl measures the text with strlen when given the length 0.
  if (text.empty()) return text;
  // '+' is swapped before percent-decoding, so an encoded plus survives: "a+b%2B" becomes "a b+".
  std::ranges::replace(text, '+', ' ');
  int length = 0;
  const std::unique_ptr<char, CurlFree> decoded(
      curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
  // A null result from curl is reported as an allocation failure.
  if (!decoded) throw std::bad_alloc();
  // The copy uses curl's output length, not strlen, so a decoded "%00" stays in the text instead
  // of cutting it short.
  return std::string(decoded.get(), static_cast<std::size_t>(length));
}

constexpr std::string_view kUserId = "user_01FAKE";

std::string access_token(std::chrono::seconds lifetime) {
  // Milliseconds are rounded down to whole seconds: 12,999 ms gives iat 12, and a 300 s lifetime
  // gives exp 312.
  const auto now = static_cast<std::int64_t>(std::floor(clock::now_millis() / 1000));
  const Json payload = {{"sub", kUserId}, {"iat", now}, {"exp", now + lifetime.count()}};
  return unsigned_jwt(payload.dump());
}

std::string tokens_body(std::string access, std::string refresh) {
  const Json user = {{"object", "user"},
                     {"id", kUserId},
                     {"email", "ada@example.com"},
                     {"first_name", "Ada"},
                     {"last_name", "Lovelace"}};
  const Json body = {{"user", user},
                     {"access_token", std::move(access)},
                     {"refresh_token", std::move(refresh)},
                     {"authentication_method", "GoogleOAuth"}};
  return body.dump();
}

// Returns the first field with that name. A missing field gives nullopt, which never equals
// "refresh_token", so a body without grant_type gets unsupported_grant_type.
std::optional<std::string> field(const FormFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields)
    if (key == name) return value;
  return std::nullopt;
}

ScriptedReply json_reply(int status, std::string body) {
  return ScriptedReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

}  // namespace

std::string unsigned_jwt(std::string_view payload) {
  const Json header = {{"alg", "none"}, {"typ", "JWT"}};
  // The trailing "." leaves the signature part empty, as an unsecured JWT has.
  return base64url(header.dump()) + "." + base64url(payload) + ".";
}

FormFields form_fields(std::string_view body) {
  FormFields fields;
  while (!body.empty()) {
    // The pair runs up to the next '&', or over the whole rest when there is none.
    const std::string_view pair = body.substr(0, body.find('&'));
    // min keeps the last pair, with no '&' after it, from removing one byte more than the body
    // holds: "a=1&b" yields "a=1" and then "b".
    body.remove_prefix(std::min(body.size(), pair.size() + 1));
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    // A pair without '=' gets an empty value ("b" gives b=""). Only the first '=' splits, so
    // "a=b=c" gives a="b=c".
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    fields.emplace_back(unescape(std::string(name)), unescape(std::string(value)));
  }
  return fields;
}

std::string workos_error_body(std::string_view code, std::optional<std::string_view> description) {
  Json body = {{"error", code}};
  // Without a description the key is left out entirely rather than set to null.
  if (description) body["error_description"] = *description;
  return body.dump();
}

std::string FakeWorkos::base() const {
  return server_.url("/user_management");
}

void FakeWorkos::script_device_authorization(ScriptedReply reply) {
  server_.script(std::string(kDeviceAuthorizationPath), std::move(reply));
}

void FakeWorkos::script_token(ScriptedReply reply) {
  server_.script(std::string(kTokenPath), std::move(reply));
}

void FakeWorkos::rotate(std::chrono::seconds access_lifetime,
                        std::chrono::milliseconds reply_delay) {
  {
    // The settings are written under `mutex_` because answer_refresh reads them on connection
    // threads.
    std::lock_guard lock(mutex_);
    access_lifetime_ = access_lifetime;
    reply_delay_ = reply_delay;
  }
  // Replies already scripted for the token path are still used first, since the server tries path
  // scripts before the responder.
  server_.respond(std::string(kTokenPath),
                  [this](const RecordedRequest& request) { return answer_refresh(request); });
}

void FakeWorkos::script_device_sign_in(unsigned pending_polls) {
  const Json authorization = {
      {"device_code", "device-fake"},
      {"user_code", "ABCD-EFGH"},
      {"verification_uri", "https://auth.example.com/device"},
      {"verification_uri_complete", "https://auth.example.com/device?code=ABCD-EFGH"},
      {"expires_in", 300},
      {"interval", 1}};
  script_device_authorization(json_reply(200, authorization.dump()));
  for (unsigned i = 0; i < pending_polls; ++i)
    script_token(json_reply(400, workos_error_body("authorization_pending")));
  std::string approval;
  {
    std::lock_guard lock(mutex_);
    // The approval is minted now and its refresh token registered live, so the client can refresh
    // with it later. Its exp counts from this call, and if `rotate` has not run, the lifetime of 0
    // makes exp equal iat.
    approval = tokens_body(access_token(access_lifetime_), new_refresh_token());
  }
  script_token(json_reply(200, std::move(approval)));
}

std::string FakeWorkos::issue_refresh_token() {
  std::lock_guard lock(mutex_);
  return new_refresh_token();
}

ScriptedReply FakeWorkos::answer_refresh(const RecordedRequest& request) {
  const FormFields fields = form_fields(request.body);
  if (field(fields, "grant_type") != "refresh_token")
    return json_reply(400, workos_error_body("unsupported_grant_type"));
  // An absent refresh_token is looked up as "", which is not live unless it was registered.
  const std::string presented = field(fields, "refresh_token").value_or("");
  std::lock_guard lock(mutex_);
  // The lock is held from this check through issuing the new pair, so two concurrent grants with
  // the same token cannot both succeed. An erase count of 0 means the token was unknown or already
  // spent.
  if (live_refresh_tokens_.erase(presented) == 0) {
    return json_reply(400, workos_error_body("invalid_grant",
                                             "The refresh token is invalid or was already used."));
  }
  ScriptedReply reply =
      json_reply(200, tokens_body(access_token(access_lifetime_), new_refresh_token()));
  // The server holds the reply back this long after reading the request.
  reply.delay = reply_delay_;
  return reply;
}

std::string FakeWorkos::new_refresh_token() {
  // The counter is pre-incremented, so the first token is "refresh-token-1". Callers hold
  // `mutex_`.
  std::string token = "refresh-token-" + std::to_string(++issued_);
  live_refresh_tokens_.insert(token);
  return token;
}

}  // namespace tessarin::test
