// The fake backend's own behaviour that the official client's check does not reach: its
// controls, refused handshakes and protocol violations. The client here is a bare Beast
// WebSocket that sends what each test writes.

#include "support/fake_backend.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "support/loopback.hpp"

namespace tessarin::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

// The upper bound on every wait for the fake or for a reply; tests that expect silence pass a much
// shorter limit instead.
constexpr std::chrono::seconds kWait{5};

// A connection to the fake, with a deadline on every read.
class Client {
 public:
  // Connects to the fake's loopback port and completes the WebSocket upgrade synchronously, so a
  // refused handshake throws here and a constructed Client always has an open connection.
  explicit Client(const FakeBackend& backend, const std::string& target = "/api/sync") {
    beast::get_lowest_layer(ws_).connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), backend.port()));
    // The decorator adds the Convex-Client header to the upgrade request;
    // RecordsTheHandshakeHeadersAndEveryMessage reads it back from the fake's handshake record by
    // its lower-case name.
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set("Convex-Client", "tessarin-test-0.0.0");
    }));
    ws_.handshake("127.0.0.1", target);
  }

  void send(const Json& message) { send_text(message.dump()); }
  // `binary` is a setting of the whole stream, so it is set again before every write; a binary
  // case therefore cannot leave later frames binary.
  void send_text(const std::string& text, bool binary = false) {
    ws_.binary(binary);
    ws_.write(asio::buffer(text));
  }

  // The next text frame; an error when none comes within `limit`.
  [[nodiscard]] std::string read_text(beast::error_code& error,
                                      std::chrono::milliseconds limit = kWait) {
    // Beast's deadlines hold for asynchronous operations only.
    beast::get_lowest_layer(ws_).expires_after(limit);
    // The read runs on the client's own io_context: restart clears the stopped state left by the
    // previous run, and run returns once the handler has stored a frame, a timeout or a close;
    // callers must check `error` before trusting the text.
    beast::flat_buffer buffer;
    ws_.async_read(buffer, [&](beast::error_code result, std::size_t) { error = result; });
    io_.restart();
    io_.run();
    return beast::buffers_to_string(buffer.data());
  }
  // Throws on any read error, a timeout included, and on text that isn't JSON, so a test that
  // expects a reply fails instead of hanging.
  [[nodiscard]] Json read() {
    beast::error_code error;
    const std::string text = read_text(error);
    if (error) throw beast::system_error(error);
    return Json::parse(text);
  }
  // Meaningful after a read ended with websocket::error::closed: the code and reason carried by
  // the server's close frame.
  [[nodiscard]] websocket::close_reason close_reason() const { return ws_.reason(); }

 private:
  // Must be declared before `ws_`, which is built on it, because members are initialized in
  // declaration order.
  asio::io_context io_;
  websocket::stream<beast::tcp_stream, false> ws_{io_};  // no permessage-deflate, as the fake
};

// Builds a ModifyQuerySet that moves the query set from version `base` to `base + 1` by adding one
// query with a single empty-object argument; for example, subscribe(0, 3, "users.js:me") asks for
// versions 0 to 1 with query id 3.
Json subscribe(std::uint32_t base, std::uint32_t query_id, std::string_view path) {
  const Json add = {{"args", Json::array({Json::object()})},
                    {"type", "Add"},
                    {"queryId", query_id},
                    {"udfPath", path}};
  return {{"modifications", Json::array({add})},
          {"type", "ModifyQuerySet"},
          {"baseVersion", base},
          {"newVersion", base + 1}};
}

// Claims `base` as the current version; a base that doesn't match makes the fake answer with a
// FatalError, as one of the protocol cases expects.
Json authenticate(std::uint32_t base) {
  return {{"type", "Authenticate"}, {"baseVersion", base}, {"tokenType", "User"}, {"value", "t"}};
}

// The status of the reply to an opening handshake for `target`.
unsigned handshake_status(const FakeBackend& backend, const std::string& target) {
  // A raw HTTP upgrade request is used so that a refused handshake shows up as its status code;
  // the fixed Sec-WebSocket-Key only fills the header the handshake requires.
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), backend.port()));
  // Beast encodes HTTP/1.1 as 11.
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  request.set(http::field::sec_websocket_version, "13");
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  // 101 when the fake accepts the upgrade, 404 when it refuses the target.
  return response.result_int();
}

TEST(FakeBackend, AcceptsTheSyncPathWithAndWithoutAVersion) {
  FakeBackend backend;
  // A version segment between /api and /sync is accepted and a query string is ignored; an empty
  // segment, two segments, a trailing segment or a missing /api are refused.
  const struct {
    std::string target;
    unsigned status;
  } cases[] = {
      {"/api/sync", 101},  {"/api/1.48.0/sync", 101}, {"/api/sync?x=1", 101},
      {"/api//sync", 404}, {"/api/a/b/sync", 404},    {"/api/sync/more", 404},
      {"/sync", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(handshake_status(backend, c.target), c.status) << c.target;
  // Each case opens its own connection, so the fake records one handshake per case, refused ones
  // included, in the order they were sent; index 1 is therefore the versioned path.
  ASSERT_EQ(backend.handshakes().size(), std::size(cases));
  EXPECT_EQ(backend.handshakes()[1].target, "/api/1.48.0/sync");
}

TEST(FakeBackend, ItsSocketsAreClosedOnExec) {
  FakeBackend backend;
  Client client(backend);
  client.send({{"type", "Connect"}});
  // Waiting until Connect is recorded ensures that the accepted socket exists before the
  // descriptors are listed.
  ASSERT_TRUE(backend.wait_for_message(0, kWait));
  // The listener and the accepted connection.
  const std::vector<int> sockets = sockets_on_port(backend.port(), SocketEnd::Local);
  ASSERT_EQ(sockets.size(), 2u);
  // FD_CLOEXEC on both sockets means a child process started through exec does not inherit the
  // fake's sockets.
  for (const int fd : sockets) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
}

TEST(FakeBackend, RecordsTheHandshakeHeadersAndEveryMessage) {
  FakeBackend backend;
  Client client(backend);
  client.send({{"type", "Connect"}, {"sessionId", "s"}, {"connectionCount", 0}});
  client.send(subscribe(0, 0, "users:me"));

  // Message indices count across the whole backend, so index 1 is this client's second message;
  // `connection` 0 is the first connection accepted.
  const auto second = backend.wait_for_message(1, kWait);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->type, "ModifyQuerySet");
  EXPECT_EQ(second->connection, 0u);
  EXPECT_EQ(backend.messages()[0].type, "Connect");
  EXPECT_EQ(backend.handshakes().at(0).header("convex-client"), "tessarin-test-0.0.0");
  // Only two messages were sent, so this short wait must time out with no third one recorded.
  EXPECT_FALSE(backend.wait_for_message(2, std::chrono::milliseconds(50)));
}

TEST(FakeBackend, ARescriptedQuerySendsTheNewOutcomeToItsSubscribers) {
  FakeBackend backend;
  // Scripted under the canonical path, while the client subscribes as users.js:me, which the fake
  // treats as the same function.
  backend.script("users:me", FunctionReply::returns(R"({"name":"Ada"})"));
  Client client(backend);
  client.send(subscribe(0, 3, "users.js:me"));
  const Json first = client.read();
  EXPECT_EQ(first["modifications"][0]["value"], Json({{"name", "Ada"}}));

  // Rescripting pushes a Transition to the open subscription without any client message; its
  // startVersion continues from the previous endVersion, and the query set stays at version 1.
  backend.script("users:me", FunctionReply::fails("Unauthenticated", R"({"code":401})"));
  const Json update = client.read();
  EXPECT_EQ(update["startVersion"], first["endVersion"]);
  EXPECT_EQ(update["endVersion"]["querySet"], 1);
  EXPECT_EQ(update["modifications"],
            Json::parse(R"([{"type":"QueryFailed","queryId":3,"errorMessage":"Unauthenticated",
                           "logLines":[],"journal":null,"errorData":{"code":401}}])"));
}

TEST(FakeBackend, AScriptedAuthErrorAnswersOneAuthenticate) {
  FakeBackend backend;
  // The rejection answers only the next Authenticate. The AuthError moves no version, so the retry
  // still uses base 0; it succeeds and raises identity from 0 to 1.
  backend.reject_next_authentication("Token expired");
  Client client(backend);
  client.send(authenticate(0));
  EXPECT_EQ(client.read(), Json::parse(R"({"type":"AuthError","error":"Token expired",
                                          "baseVersion":0,"authUpdateAttempted":true})"));
  client.send(authenticate(0));
  const Json transition = client.read();
  EXPECT_EQ(transition["type"], "Transition");
  EXPECT_EQ(transition["endVersion"]["identity"], 1);
}

TEST(FakeBackend, MessagesThatBreakTheProtocolGetAFatalError) {
  const struct {
    std::string frame;
    std::string error;
    bool binary = false;
  } cases[] = {
      {"not json", "Invalid client message: "},
      // The parser's message quotes the bytes; the answer must still be JSON.
      {"{\"type\":\"\xff\"}", "Invalid client message: ", true},
      {R"({"type":"Subscribe"})", R"(Invalid client message: unknown message type "Subscribe")"},
      {subscribe(1, 0, "users:me").dump(),
       "Invalid client message: ModifyQuerySet base version 1 doesn't match the current version 0"},
      {authenticate(2).dump(),
       "Invalid client message: Authenticate base version 2 doesn't match the current version 0"},
      {R"({"type":"Action","requestId":-1,"udfPath":"a:b","args":[{}]})",
       "Invalid client message: field `requestId` is no unsigned 32-bit number: -1"},
  };
  // All cases share one connection, and each is sent after the previous FatalError was read, so
  // the test expects the fake to keep the connection open after answering.
  FakeBackend backend;
  Client client(backend);
  for (const auto& c : cases) {
    client.send_text(c.frame, c.binary);
    const Json answer = client.read();
    EXPECT_EQ(answer["type"], "FatalError") << c.frame;
    // Only a prefix is compared, because the text that the JSON parser appends after "Invalid
    // client message: " is not fixed.
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error)) << answer.dump();
  }
}

TEST(FakeBackend, InjectsServerMessagesAsTheyAre) {
  FakeBackend backend;
  Client client(backend);
  client.send({{"type", "Connect"}});
  // Injecting only after Connect is recorded ensures there is an open connection to receive the
  // frames.
  ASSERT_TRUE(backend.wait_for_message(0, kWait));
  backend.inject(R"({"type":"Ping"})");
  backend.inject("{broken");
  beast::error_code error;
  // Injected text arrives verbatim even when it isn't JSON, which is why read_text is used here
  // rather than read.
  EXPECT_EQ(client.read_text(error), R"({"type":"Ping"})");
  EXPECT_EQ(client.read_text(error), "{broken");
}

TEST(FakeBackend, ASilentBackendAnswersNothing) {
  FakeBackend backend;
  Client client(backend);
  client.send({{"type", "Connect"}});
  ASSERT_TRUE(backend.wait_for_message(0, kWait));
  // Going silent after Connect means the subscription below is still recorded but gets no answer,
  // so the 200 ms read must end with a timeout.
  backend.go_silent();
  client.send(subscribe(0, 0, "users:me"));
  ASSERT_TRUE(backend.wait_for_message(1, kWait));
  beast::error_code error;
  (void)client.read_text(error, std::chrono::milliseconds(200));
  EXPECT_EQ(error, beast::error::timeout);

  // A new connection starting at version 0 still gets its Transition, so the test expects silence
  // to apply only to the connection that was open.
  Client next(backend);
  next.send(subscribe(0, 0, "users:me"));
  EXPECT_EQ(next.read()["type"], "Transition");
}

TEST(FakeBackend, ClosesWithAFrameOrDropsTheConnection) {
  FakeBackend backend;
  Client closed(backend);
  closed.send({{"type", "Connect"}});
  ASSERT_TRUE(backend.wait_for_message(0, kWait));
  // The fake sends a close frame carrying this code and reason, so the read ends with
  // websocket::error::closed and close_reason reports both.
  backend.close("Going away", 4000);
  beast::error_code error;
  (void)closed.read_text(error);
  EXPECT_EQ(error, websocket::error::closed);
  EXPECT_EQ(closed.close_reason().code, 4000);
  EXPECT_EQ(closed.close_reason().reason, "Going away");

  Client cut(backend);
  cut.send({{"type", "Connect"}});
  ASSERT_TRUE(backend.wait_for_message(1, kWait));
  // The fake ends the TCP connection without a close frame, so the reused `error` receives either
  // end of stream or a reset, depending on timing.
  backend.drop();
  (void)cut.read_text(error);
  EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset)
      << error.message();
}

}  // namespace
}  // namespace tessarin::test
