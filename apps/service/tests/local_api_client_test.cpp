/*
 * Exercises the local API client over a Unix socket, against a scripted server listening at the
 * socket path of a temporary home. Requests are checked as the server records them: one compact
 * JSON line holding the command's keys, a protocol version, cancelOnDisconnect and an optional
 * trace. Unary replies are checked for parsing, the kFrame size bound, timeouts and connect
 * failures. Subscriptions are checked for line framing, the same bound on each line, per-line JSON
 * errors that leave the stream readable, and deadline reads that keep a partial line for the next
 * call. The trace source is process-wide, so a test that sets it clears it again.
 */
#include "local_api/client.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "activity.hpp"
#include "paths.hpp"
#include "support/local_api_server.hpp"
#include "support/temp_home.hpp"

namespace tessarin::local_api::client {
namespace {

using namespace std::chrono_literals;
using model::LocalRequest;
using test::LocalApiServer;
using test::Script;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Byte bound the client enforces on a whole unary reply and on each stream line. Exactly kFrame
// bytes are accepted, while kFrame + 1 fail with a message naming this number.
constexpr std::size_t kFrame = 2097152;
// Advice the client appends to its connect failure message, after the socket path.
const std::string kRefused =
    "Run `tessarin login`; sign-in starts it automatically after a workspace is selected.";

// Folds a reply into one string, so success and failure cases share one expected column: "data "
// plus the compact JSON, or else the error's whole chain.
std::string chain(const Result<json::Value>& result) {
  return result ? "data " + json::to_compact(*result) : result.error().chain();
}

// A JSON value (a string) that is exactly `size` bytes long.
std::string json_string_of_size(std::size_t size) {
  // Needs a size of at least 2, since the two quotes take two bytes; for size 5 the result is
  // three x's in quotes.
  return "\"" + std::string(size - 2, 'x') + "\"";
}

// An ok reply of exactly `size` bytes.
std::string ok_reply_of_size(std::size_t size) {
  // frame is the envelope with an empty data slot, 23 bytes. The result keeps its first 22 bytes,
  // then adds a string of size - 23 bytes and the closing brace: 22 + (size - 23) + 1 = size.
  const std::string frame = R"({"status":"ok","data":})";
  return R"({"status":"ok","data":)" + json_string_of_size(size - frame.size()) + "}";
}

std::optional<std::string> fixed_trace() {
  return "0123456789abcdef0123456789abcdef";
}

// A daemon stand-in on the socket of a temporary home's state directory.
class LocalApiClientTest : public ::testing::Test {
 protected:
  // Declared before server_, so the temporary home exists before server_'s initializer resolves
  // the socket path under it.
  test::TempHome home_;
  LocalApiServer server_{*paths::socket_path()};
};

// The expected lines show the key order. It runs command, then the command's own keys, then
// protocolVersion (2 for mcp, 4 for the others here), then cancelOnDisconnect, then trace only
// when one is passed, and finally a line feed.
TEST(RequestLine, IsCompactJsonWithTheThreeKeysAndALineFeed) {
  const std::tuple<LocalRequest, std::optional<std::string_view>, std::string> cases[] = {
      {model::request::Status{}, std::nullopt,
       R"({"command":"status","protocolVersion":4,"cancelOnDisconnect":true})"
       "\n"},
      {model::request::Status{}, "t1",
       R"({"command":"status","protocolVersion":4,"cancelOnDisconnect":true,"trace":"t1"})"
       "\n"},
      {model::request::Agents{}, std::nullopt,
       R"({"command":"agents","cursor":null,"protocolVersion":4,"cancelOnDisconnect":true})"
       "\n"},
      {model::request::Mcp{{}, 7}, "t2",
       R"({"command":"mcp","context":{"name":null,"codexThreadId":null,"claudeSessionId":null},)"
       R"("body":7,"protocolVersion":2,"cancelOnDisconnect":true,"trace":"t2"})"
       "\n"},
  };
  for (const auto& [request, trace, line] : cases) EXPECT_EQ(request_line(request, trace), line);
}

// The first request runs with no trace source and must carry no trace key; the second takes its
// trace from fixed_trace.
TEST_F(LocalApiClientTest, RequestLinesCarryTheCurrentTraceOnlyWhenThereIsOne) {
  server_.on("probe", Script::ok());
  ASSERT_TRUE(request(model::request::Probe{}).has_value());
  set_trace_source(&fixed_trace);
  ASSERT_TRUE(request(model::request::Probe{}).has_value());
  // Clears the process-wide source so later tests send no trace.
  set_trace_source(nullptr);

  const std::vector<std::string> lines = server_.requests();
  ASSERT_EQ(lines.size(), 2u);
  // The recorded lines lack the line feed that request_line appends.
  EXPECT_EQ(lines[0], R"({"command":"probe","protocolVersion":4,"cancelOnDisconnect":true})");
  EXPECT_EQ(lines[1], R"({"command":"probe","protocolVersion":4,"cancelOnDisconnect":true,)"
                      R"("trace":"0123456789abcdef0123456789abcdef"})");
}

// The raw cases send no line feed, so a reply ends with the connection, not with a line. Two
// concatenated objects fail at column 25, the first byte after the 24-byte first object. An HTTP
// status line fails at its first byte, and an empty reply fails at column 0.
TEST_F(LocalApiClientTest, UnaryReplies) {
  // Exactly kFrame bytes, the largest reply accepted; its data string sits from byte 22 to one
  // byte before the end.
  const std::string exact = ok_reply_of_size(kFrame);
  const std::pair<Script, std::string> cases[] = {
      {Script::ok(R"({"workspaceId":"w1"})"), R"(data {"workspaceId":"w1"})"},
      {Script::ok(), "data null"},
      {Script::error("Sign-in required."), "tessarin daemon request failed: Sign-in required."},
      {Script().send(R"({"status":"ok","data":1})"), "data 1"},
      {Script().send(exact), "data " + exact.substr(22, exact.size() - 23)},
      {Script().send(R"({"status":"ok","data":1}{"status":"ok","data":2})"),
       "The local tessarin daemon returned malformed JSON.: trailing characters at line 1 "
       "column 25"},
      {Script().send("HTTP/1.1 400 Bad Request\r\n"),
       "The local tessarin daemon returned malformed JSON.: syntax error while parsing value - "
       "invalid literal; last read: 'H' at line 1 column 1"},
      {Script(),
       "The local tessarin daemon returned malformed JSON.: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
  };
  for (const auto& [script, outcome] : cases) {
    // Each iteration scripts the next status reply before sending the request.
    server_.on("status", script);
    const std::string actual = chain(request(model::request::Status{}));
    // Compares with == and prints only 200 characters each, since the exact case is over two
    // million bytes and a full diff would flood the log.
    EXPECT_TRUE(actual == outcome) << actual.substr(0, 200) << "\n" << outcome.substr(0, 200);
  }
}

// The reply is held open and the request may wait 10 seconds. Finishing within 5 seconds shows
// that the client stops at the first byte over kFrame instead of reading until the connection
// ends.
TEST_F(LocalApiClientTest, OversizedReplyFailsAsSoonAsOneByteTooManyArrived) {
  // The daemon stand-in keeps the connection open: waiting for its end would time out.
  server_.on("status", Script().send(ok_reply_of_size(kFrame + 1)).hold_open());
  const auto started = std::chrono::steady_clock::now();
  const Result<json::Value> reply = request(model::request::Status{}, {.request = 10s});
  EXPECT_EQ(chain(reply), "The local tessarin daemon returned more than 2097152 bytes.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Even a full ok reply does not end the wait while the connection stays open. The 200 ms limit
// shows in the message as 0.2 seconds, and the root kind is Timeout.
TEST_F(LocalApiClientTest, ADaemonThatNeverClosesRunsIntoTheTimeLimit) {
  server_.on("status", Script::ok().hold_open());
  const Result<json::Value> reply = request(model::request::Status{}, {.request = 200ms});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().chain(),
            "Timed out waiting for the local tessarin daemon after 0.2 seconds.");
  EXPECT_EQ(reply.error().root_kind(), ErrorKind::Timeout);
}

// Uses its own temporary home and no server. With no socket file the connect fails with ENOENT,
// and with a socket file nobody listens on it fails with ECONNREFUSED; both causes stay reachable
// in the error chain.
TEST(LocalApiClient, NoDaemonKeepsTheOperatingSystemsErrorInTheChain) {
  test::TempHome home;
  const std::filesystem::path socket = *paths::socket_path();
  const Result<json::Value> missing = request(model::request::Probe{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Could not connect to the tessarin daemon at " + socket.string() + ". " + kRefused);
  EXPECT_TRUE(missing.error().has_io(std::errc::no_such_file_or_directory));

  test::make_stale_socket_file(socket);
  const Result<json::Value> refused = request(model::request::Probe{});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().has_io(std::errc::connection_refused)) << refused.error().chain();
}

// Both paths fail while the socket address is being built, before any connect. An embedded NUL
// byte, kept by the 13-byte string, gives invalid_argument, and the 210-byte path gives
// filename_too_long.
TEST(LocalApiClient, SocketPathsThatNoAddressCanHoldAreRefused) {
  const std::pair<std::filesystem::path, std::errc> cases[] = {
      {std::string("/tmp/a\0b.sock", 13), std::errc::invalid_argument},
      {"/tmp/" + std::string(200, 'a') + ".sock", std::errc::filename_too_long},
  };
  for (const auto& [path, cause] : cases) {
    const Result<json::Value> reply = request_at(path, model::request::Status{});
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error().message(), StartsWith("Failed to encode local tessarin endpoint "));
    EXPECT_TRUE(reply.error().has_io(cause)) << reply.error().chain();
  }
}

// Both events share the id a and differ in at, so the records are told apart by at; kEventA2 also
// carries a peer.
const std::string kEventA1 =
    R"({"id":"a","at":1,"kind":"tool_call","phase":"started","actor":{"name":"X"},"detail":"d"})";
const std::string kEventA2 =
    R"({"id":"a","at":2.5,"kind":"tool_call","phase":"completed","actor":{"name":"X"},)"
    R"("peer":{"name":"Y","threadId":"t"},"detail":"d"})";

// Records arrive in three framings: a scripted stream line, a line ending in CRLF, and a last line
// ended only by the connection closing. The at value prints through std::to_string with six
// decimals, so 2.5 becomes 2.500000.
TEST_F(LocalApiClientTest, SubscriptionGivesOneRecordPerLineUntilTheStreamEnds) {
  // The last line has no line feed and one line ends in a carriage return as well.
  server_.on("activity", Script::stream({kEventA1}).send(kEventA2 + "\r\n" + kEventA1));
  Result<LocalStream> stream = subscribe(model::request::Activity{});
  ASSERT_TRUE(stream) << stream.error().chain();
  std::vector<std::string> ids;
  while (true) {
    Result<std::optional<activity::ActivityEvent>> event = stream->next<activity::ActivityEvent>();
    ASSERT_TRUE(event) << event.error().chain();
    // An empty optional means the stream has ended.
    if (!*event) break;
    ids.push_back((*event)->id + "@" + std::to_string((*event)->at));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a@1.000000", "a@2.500000", "a@1.000000"}));
  // One subscription sends exactly one request over the socket.
  EXPECT_THAT(server_.requests(), ::testing::ElementsAre(HasSubstr(R"("command":"activity")")));
}

// The first reply decides whether a subscription opens. A close before any reply, an error reply,
// a line without status, and silence past first_reply each make subscribe itself fail.
TEST_F(LocalApiClientTest, SubscriptionFailsBeforeItsFirstRecord) {
  const std::pair<Script, std::string> cases[] = {
      {Script(), "The local tessarin daemon closed the stream before replying."},
      {Script::error("Not signed in."), "tessarin daemon request failed: Not signed in."},
      {Script().line("{}"),
       "The local tessarin daemon streamed malformed JSON.: missing field `status`"},
      {Script().hold_open(), "Timed out waiting for the local tessarin daemon after 0.2 seconds."},
  };
  for (const auto& [script, message] : cases) {
    server_.on("activity", script);
    Result<LocalStream> stream = subscribe(model::request::Activity{}, {.first_reply = 200ms});
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().chain(), message);
  }
}

// What the next line of `stream` gives, as one string.
std::string next_outcome(LocalStream& stream) {
  // Error chains come back whole, while values are cut to 40 characters so the kFrame-sized string
  // stays short; "end" marks the end of the stream.
  Result<std::optional<json::Value>> value = stream.next<json::Value>();
  if (!value) return value.error().chain();
  return *value ? json::to_compact(**value).substr(0, 40) : "end";
}

// Each line is judged on its own. A kFrame-byte string is accepted, and a broken array, an empty
// line and invalid UTF-8 each fail one next call. The "3" after them still reads, so these errors
// do not end the stream, and only the line over kFrame bytes fails as too long.
TEST_F(LocalApiClientTest, StreamLinesAreBoundedAndMustBeJson) {
  server_.on("activity", Script::stream({
                             json_string_of_size(kFrame),
                             "[1, 2",
                             "",
                             "\xff\"",
                             "3",
                             std::string(kFrame + 1, ' '),
                         }));
  Result<LocalStream> stream = subscribe(model::request::Activity{});
  ASSERT_TRUE(stream) << stream.error().chain();
  // The first outcome is the opening quote plus 39 of the x's, 40 characters in all.
  const std::string outcomes[] = {
      "\"" + std::string(39, 'x'),
      "The local tessarin daemon streamed malformed JSON.: syntax error while parsing array - "
      "unexpected end of input; expected ']' at line 1 column 5",
      "The local tessarin daemon streamed malformed JSON.: syntax error while parsing value - "
      "unexpected end of input; expected '[', '{', or a literal at line 1 column 0",
      "Failed to read the local tessarin daemon stream.: stream did not contain valid UTF-8",
      "3",
      "Failed to read the local tessarin daemon stream.: a line is longer than 2097152 bytes",
  };
  for (const std::string& outcome : outcomes) EXPECT_EQ(next_outcome(*stream), outcome);
}

// No deadline is given and the line never ends, so this returns only because the client fails once
// the line passes kFrame bytes.
TEST_F(LocalApiClientTest, AnOverlongLineFailsWithoutWaitingForItsEnd) {
  server_.on("activity", Script::stream({}).send(std::string(kFrame + 1, ' ')).hold_open());
  Result<LocalStream> stream = subscribe(model::request::Activity{});
  ASSERT_TRUE(stream) << stream.error().chain();
  EXPECT_EQ(
      next_outcome(*stream),
      "Failed to read the local tessarin daemon stream.: a line is longer than 2097152 bytes");
}

// The first 30 bytes of kEventA2 arrive, then a 500 ms pause, then the rest with its line feed.
TEST_F(LocalApiClientTest, WaitingForALineUntilADeadlineKeepsWhatArrivedOfIt) {
  server_.on(
      "activity",
      Script::stream({}).send(kEventA2.substr(0, 30)).pause(500ms).line(kEventA2.substr(30)));
  Result<LocalStream> stream = subscribe(model::request::Activity{});
  ASSERT_TRUE(stream) << stream.error().chain();

  // The 50 ms deadline passes during the pause. This yields DeadlinePassed rather than an error,
  // and the 30 bytes already read stay buffered.
  auto early = stream->next_until<activity::ActivityEvent>(unix_socket::Clock::now() + 50ms);
  ASSERT_TRUE(early) << early.error().chain();
  EXPECT_TRUE(std::holds_alternative<LocalStream::DeadlinePassed>(*early));

  // The rest completes the buffered line into the whole event; detail "d" lies at the end of
  // kEventA2.
  auto whole = stream->next_until<activity::ActivityEvent>(unix_socket::Clock::now() + 5s);
  ASSERT_TRUE(whole) << whole.error().chain();
  ASSERT_TRUE(std::holds_alternative<activity::ActivityEvent>(*whole));
  EXPECT_EQ(std::get<activity::ActivityEvent>(*whole).detail, "d");

  // After the last line the stream is over, and next_until reports Ended.
  auto end = stream->next_until<activity::ActivityEvent>(unix_socket::Clock::now() + 5s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<LocalStream::Ended>(*end));
}

}  // namespace
}  // namespace tessarin::local_api::client
