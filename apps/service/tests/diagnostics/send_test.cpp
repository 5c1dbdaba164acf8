/*
 * Checks send, which performs an HTTP request and returns the response. It logs a warning on
 * tessarin::net for a transport failure and for any status other than 200 or 204 that the caller
 * did not exempt. The fixture scripts replies on a FakeHttpServer, reads the requests it recorded,
 * and collects log events in a Capture at tessarin=info.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/capture.hpp"
#include "diagnostics/send.hpp"
#include "diagnostics/span.hpp"
#include "support/fake_http_server.hpp"

namespace tessarin::diagnostics {
namespace {

using test::FakeHttpServer;
using test::ScriptedReply;

// Returns the field names in the record's own order, which the tests compare exactly.
std::vector<std::string> keys(const client_log::fields::Fields& fields) {
  std::vector<std::string> names;
  for (const auto& [key, value] : fields) names.push_back(key);
  return names;
}

class Send : public testing::Test {
 protected:
  http::Request request() const {
    http::Request request;
    request.url = server_.url("/user_management/authenticate");
    // The caller's own request id, which an operation's trace replaces.
    request.headers = {{"x-request-id", "from the caller"}};
    return request;
  }

  FakeHttpServer server_;
  Capture capture_{"tessarin=info"};
};

TEST_F(Send, UnexpectedStatusesAreLoggedAndReturned) {
  struct Case {
    int status;
    std::vector<std::uint16_t> exempt;
    bool logged;
  };
  // Only 200 and 204 pass silently. The other five rows each log once. The exempt column is empty
  // in every row.
  const Case cases[] = {
      {200, {}, false}, {204, {}, false}, {503, {}, true}, {304, {}, true},
      {101, {}, true},  {404, {}, true},  {400, {}, true},
  };
  for (const Case& c : cases) {
    server_.script(ScriptedReply{c.status, {}, "body"});
    const Result<http::Response> response = send(request(), "workos:authenticate");
    ASSERT_TRUE(response.has_value()) << c.status;
    EXPECT_EQ(response->status, c.status);
  }
  const std::vector<Captured> events = capture_.events();
  ASSERT_EQ(events.size(), 5u);
  // The first event belongs to the 503 row, the first status that is logged.
  const Captured& warning = events.front();
  EXPECT_EQ(warning.level, Level::Warn);
  EXPECT_EQ(warning.target, "tessarin::net");
  EXPECT_EQ(warning.record.message, "HTTP request failed.");
  EXPECT_EQ(keys(warning.record.fields),
            (std::vector<std::string>{"durationMs", "endpoint", "status"}));
  EXPECT_EQ(warning.record.fields.at("endpoint"), "workos:authenticate");
  EXPECT_EQ(warning.record.fields.at("status"), 503);
}

TEST_F(Send, ExemptStatusesAreTheCallersToHandle) {
  server_.script(ScriptedReply{400, {}, R"({"error":"authorization_pending"})"});
  server_.script(ScriptedReply{404, {}, ""});
  // Exempt statuses come back with their body and are not logged.
  EXPECT_EQ(send(request(), "workos:authenticate", {400})->body,
            R"({"error":"authorization_pending"})");
  EXPECT_EQ(send(request(), "workos:authenticate", {400, 404})->status, 404);
  EXPECT_TRUE(capture_.events().empty());
}

TEST_F(Send, TransportFailuresAreLoggedWithTheError) {
  http::Request unreachable = request();
  {
    // The URL comes from a server that goes out of scope before the send.
    const FakeHttpServer closed;
    unreachable.url = closed.url("/");
  }
  const Result<http::Response> response = send(unreachable, "workos:authorize/device");
  ASSERT_FALSE(response.has_value());
  const std::vector<Captured> events = capture_.events();
  ASSERT_EQ(events.size(), 1u);
  const auto& fields = events[0].record.fields;
  // A failure logs error, endpoint and durationMs with no status, and the error object matches the
  // returned error.
  EXPECT_EQ(keys(fields), (std::vector<std::string>{"error", "endpoint", "durationMs"}));
  EXPECT_EQ(fields.at("error").at("message"), response.error().message());
  EXPECT_EQ(fields.at("error").at("name"), error_name(response.error()));
}

TEST_F(Send, TheCurrentTraceIsTheRequestId) {
  (void)send(request(), "outside");
  {
    const auto in_operation = operation("0123456789abcdef0123456789abcdef").enter();
    (void)send(request(), "inside");
  }
  const std::vector<test::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("X-Request-Id"), "from the caller");
  // The header lookup finds the caller's lowercase header under X-Request-Id. Inside an operation
  // the trace replaces it, and the name appears only once.
  EXPECT_EQ(requests[1].header("X-Request-Id"), "0123456789abcdef0123456789abcdef");
  int request_ids = 0;
  for (const auto& [name, value] : requests[1].headers) request_ids += name == "X-Request-Id";
  EXPECT_EQ(request_ids, 1);
}

}  // namespace
}  // namespace tessarin::diagnostics
