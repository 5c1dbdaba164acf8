/*
 * Tests http::send against a fake server on the loopback address, which records every request it
 * gets and answers with replies scripted beforehand. The tests check that headers, body and status
 * come back whole and that an error status is still a response. Refused connections, time-outs,
 * oversized bodies and stop requests must become errors whose outermost link has kind Http, and
 * malformed requests must be refused before any connection is made. Further tests cover concurrent
 * sends, close-on-exec on the live connection, and the form_body and status_text helpers. Replies
 * are scripted before sending, and server.requests() is read after the send returns.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fd.hpp"
#include "http.hpp"
#include "support/fake_http_server.hpp"
#include "support/loopback.hpp"

namespace tessarin {
namespace {
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::ScriptedReply;
using test::SocketEnd;

TEST(Http, PostCarriesHeadersAndBodyAndReturnsTheWholeReply) {
  FakeHttpServer server;
  // The reply is scripted as status, headers and body, and an optional fourth field delays it.
  server.script(ScriptedReply{201, {{"X-Reply", "yes"}}, "created"});

  // A request is built positionally as method, URL, headers, body and time-out, as in every test
  // here.
  auto response = http::send({http::Method::Post,
                              server.url("/v1/reports?product=tessarin"),
                              {{"content-type", "text/plain"}},
                              "line one\nline two\n",
                              5s});

  ASSERT_TRUE(response.has_value()) << response.error().chain();
  EXPECT_EQ(response->status, 201);
  // The reply header was scripted as "X-Reply" and is read back as "x-reply", and the request
  // header sent as "content-type" is found as "Content-Type", so lookups on both sides ignore
  // case.
  EXPECT_EQ(response->header("x-reply"), "yes");
  EXPECT_EQ(response->body, "created");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].peer, "127.0.0.1");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/reports?product=tessarin");
  EXPECT_EQ(requests[0].header("Content-Type"), "text/plain");
  // The POST body has to go out without an Expect header, so the exchange never waits for an
  // interim reply before the body.
  EXPECT_FALSE(requests[0].header("expect").has_value());
  EXPECT_EQ(requests[0].body, "line one\nline two\n");
}

TEST(Http, AnErrorStatusIsAResponseNotAFailure) {
  FakeHttpServer server;
  server.script(ScriptedReply{503, {}, "busy"});

  auto response = http::send({http::Method::Get, server.url("/status"), {}, "", 5s});

  ASSERT_TRUE(response.has_value()) << response.error().chain();
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->body, "busy");
  EXPECT_EQ(server.requests().at(0).method, "GET");
}

TEST(Http, RefusedConnectionIsAnHttpErrorOverTheOperatingSystemError) {
  // A bound socket that never listens keeps its port refusing connections.
  UniqueFd closed_port(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The zeroed address leaves the port at 0, so bind picks a free port and getsockname writes it
  // back in network byte order, which is why ntohs is applied to build the URL.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(closed_port.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(closed_port.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  auto response = http::send({http::Method::Get,
                              "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                              {},
                              "",
                              5s});

  ASSERT_FALSE(response.has_value());
  // links().front() is the outermost link: the refusal is wrapped in an Http error, while the
  // connection-refused OS error sits deeper in the chain.
  EXPECT_EQ(response.error().links().front().kind, ErrorKind::Http);
  EXPECT_TRUE(response.error().has_io(std::errc::connection_refused)) << response.error().chain();
}

TEST(Http, TheTimeOutBoundsTheWholeExchange) {
  FakeHttpServer server;
  // The reply is held back 3 s. The 200 ms time-out must end the send first, and the 2 s bound on
  // elapsed time leaves slack while still proving the send did not wait for the reply.
  server.script(ScriptedReply{200, {}, "late", 3s});

  const auto start = std::chrono::steady_clock::now();
  auto response = http::send({http::Method::Post, server.url("/slow"), {}, "x", 200ms});

  ASSERT_FALSE(response.has_value());
  // Here the root cause is itself of kind Http, not an I/O error below it.
  EXPECT_EQ(response.error().root_kind(), ErrorKind::Http);
  EXPECT_NE(response.error().chain().find("timed out"), std::string::npos)
      << response.error().chain();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Http, RefusesRequestsItMustNotSend) {
  FakeHttpServer server;
  struct Case {
    const char* what;
    http::Request request;
  };
  const Case cases[] = {
      {"a scheme other than http(s)", {http::Method::Get, "file:///etc/hostname", {}, "", 1s}},
      {"a header value that starts a new header",
       {http::Method::Get, server.url("/"), {{"x-name", "a\r\nInjected: yes"}}, "", 1s}},
      {"a header name with a colon", {http::Method::Get, server.url("/"), {{"a:b", "c"}}, "", 1s}},
  };
  for (const Case& c : cases) {
    auto response = http::send(c.request);
    ASSERT_FALSE(response.has_value()) << c.what;
    EXPECT_EQ(response.error().links().front().kind, ErrorKind::Http) << c.what;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Http, ThreadsSendAtTheSameTime) {
  FakeHttpServer server;
  std::vector<std::thread> threads;
  std::vector<int> statuses(8, 0);
  // No reply is scripted, yet all eight statuses are expected to be 200. A failed send leaves its
  // slot at 0, so any failing thread shows up in the comparison.
  for (std::size_t i = 0; i < statuses.size(); ++i)
    threads.emplace_back([&, i] {
      auto response = http::send({http::Method::Post, server.url("/"), {}, std::to_string(i), 5s});
      if (response) statuses[i] = response->status;
    });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(statuses, std::vector<int>(8, 200));
  EXPECT_EQ(server.requests().size(), 8u);
}

// Whether this process's connections to `port` on 127.0.0.1 are all closed on exec;
// nothing when there is none.
std::optional<bool> connections_close_on_exec(std::uint16_t port) {
  // Returning nullopt when no socket is found matters, because all_of over an empty list is true
  // and the test could pass with no connection at all. F_GETFD returns the descriptor flags, and
  // every socket must have FD_CLOEXEC set.
  const std::vector<int> sockets = test::sockets_on_port(port, SocketEnd::Peer);
  if (sockets.empty()) return std::nullopt;
  return std::ranges::all_of(sockets,
                             [](int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; });
}

TEST(Http, TheConnectionIsClosedOnExec) {
  FakeHttpServer server;
  // The 500 ms delay keeps the connection open while it is inspected. Waiting for the request
  // first makes sure the connection exists, and the jthread joins only at the end of scope.
  server.script(ScriptedReply{200, {}, "", 500ms});
  const std::jthread request([&] {
    (void)http::send({http::Method::Get, server.url("/"), {}, "", 5s});
  });
  ASSERT_TRUE(server.wait_for_requests(1, 5s));

  // Comparing with true makes nullopt (no connection found) a failure too.
  EXPECT_EQ(connections_close_on_exec(server.port()), true);
}

TEST(Http, ABodyOverItsLimitFailsTheExchange) {
  FakeHttpServer server;
  // The two replies are served in the order they were scripted: 10 bytes, exactly at the limit,
  // then 11 bytes, one over it.
  server.script(ScriptedReply{200, {}, std::string(10, 'x')});
  server.script(ScriptedReply{200, {}, std::string(11, 'x')});

  const http::Request request{http::Method::Get, server.url("/package"), {}, "", 5s};
  http::Transfer transfer;
  // The limit is inclusive: a 10-byte body passes with max_body_bytes 10, while 11 bytes fail with
  // the message checked below.
  transfer.max_body_bytes = 10;
  const auto at_limit = http::send(request, transfer);
  const auto over_limit = http::send(request, transfer);

  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().chain();
  EXPECT_EQ(at_limit->body.size(), 10u);
  ASSERT_FALSE(over_limit.has_value());
  EXPECT_EQ(over_limit.error().chain(), "The HTTP reply is longer than 10 bytes.");
}

TEST(Http, AStopRequestCutsTheExchangeShort) {
  FakeHttpServer server;
  // The reply is delayed 10 s and the time-out is 20 s, so only the stop request can end the send
  // within the 5 s bound. The stopper fires only once the server holds the request, so the stop
  // lands mid-exchange.
  server.script(ScriptedReply{200, {}, "late", 10s});
  std::stop_source stop;
  const http::Request request{http::Method::Get, server.url("/slow"), {}, "", 20s};
  std::jthread stopper([&] {
    if (server.wait_for_requests(1, 5s)) stop.request_stop();
  });

  const auto started = std::chrono::steady_clock::now();
  // The designated initializer sets only the stop token and leaves the other transfer settings at
  // their defaults.
  const auto response = http::send(request, {.stop = stop.get_token()});

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().chain(), "The HTTP request was stopped.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(Http, FormBodyEscapesEverythingButUnreservedCharacters) {
  // An empty value must not make curl measure the text itself.
  EXPECT_EQ(http::form_body({{"empty", ""}, {"grant type", "a&b=c+d/é~._-"}}),
            "empty=&grant%20type=a%26b%3Dc%2Bd%2F%C3%A9~._-");
}

TEST(Http, StatusTextNamesOnlyRegisteredStatuses) {
  // A registered code gets its reason phrase, while an unregistered one such as 499 gets the fixed
  // unknown text.
  EXPECT_EQ(http::status_text(428), "428 Precondition Required");
  EXPECT_EQ(http::status_text(499), "499 <unknown status code>");
}

}  // namespace
}  // namespace tessarin
