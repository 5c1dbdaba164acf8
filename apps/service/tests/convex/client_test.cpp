/*
 * Exercises BackendClient against an in-process FakeBackend, checking both the JSON messages the
 * client sends on each connection and the outcomes its callers receive. Each test owns a fresh
 * backend and client, scripts function replies on the backend, then drives queries, actions,
 * mutations, token callbacks and connection failures. The helpers poll the backend's received
 * messages or a diagnostics::Capture of log events with the kWait deadline, so a missing message
 * fails the test instead of hanging it. round_trip serves as an ordering barrier: once its action
 * returns, every earlier request has gone through the client's worker and can be inspected.
 */
#include "convex/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "build_settings.hpp"
#include "diagnostics/capture.hpp"
#include "support/fake_backend.hpp"

namespace tessarin::convex {
namespace {

using namespace std::chrono_literals;
using test::FakeBackend;
using test::FunctionReply;

// Upper bound for every wait in these tests, long enough that only a real failure reaches it.
constexpr auto kWait = 5s;
// With checks every 20 ms and a 200 ms limit, a backend that stops answering is detected within
// about a fifth of a second, so the silence cases finish quickly.
constexpr Timings kQuickSilence{.silence_check_every = 20ms, .silence_limit = 200ms};

// Every reconnection delay at the top of its range.
std::uint32_t highest_random() {
  // Fixing this makes the logged delays exact: with a 20 ms base the backoff test expects
  // "20.000ms" and then "40.000ms".
  return 0xFFFFFFFF;
}

// The captured message that starts with `prefix` after `skip` earlier such ones, once it has
// been logged.
std::optional<std::string> wait_for_log(const diagnostics::Capture& capture,
                                        std::string_view prefix, std::size_t skip = 0) {
  // The deadline is fixed once, so the whole scan-and-sleep loop is bounded by kWait however many
  // passes it makes.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  do {
    // Every pass rescans all captured events from the start, so the counter must restart at zero
    // each time.
    std::size_t seen = 0;
    for (const diagnostics::Captured& event : capture.events())
      if (event.record.message.starts_with(prefix) && seen++ == skip) return event.record.message;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  // Fewer than skip + 1 matching lines appeared within kWait.
  return std::nullopt;
}

nlohmann::json fields_of(const test::ReceivedMessage& message) {
  // Throws if the client ever sends text that is not JSON, which fails the calling test.
  return nlohmann::json::parse(message.text);
}

// The messages of one connection, in order.
std::vector<nlohmann::json> sent_on(const FakeBackend& backend, std::size_t connection) {
  std::vector<nlohmann::json> sent;
  // Connections are numbered from 0, so connection 0 holds the handshake's messages and connection
  // 1 those after the first reconnection.
  for (const test::ReceivedMessage& message : backend.messages())
    if (message.connection == connection) sent.push_back(fields_of(message));
  return sent;
}

// The first message that `wanted` picks, once it has arrived.
std::optional<nlohmann::json> wait_for_sent(
    const FakeBackend& backend, const std::function<bool(const test::ReceivedMessage&)>& wanted,
    std::chrono::milliseconds limit = kWait) {
  // One deadline for the whole scan, so later messages get only the time that is left.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::size_t index = 0;; ++index) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const std::optional<test::ReceivedMessage> message =
        backend.wait_for_message(index, std::max(left, std::chrono::milliseconds(0)));
    // Message number index did not arrive in time, so nothing matched.
    if (!message) return std::nullopt;
    // Messages that do not match are skipped, and the scan moves on to the next index.
    if (wanted(*message)) return fields_of(*message);
  }
}

// The first message of connection `connection`, once it has arrived.
std::optional<nlohmann::json> wait_for_connect(const FakeBackend& backend, std::size_t connection) {
  return wait_for_sent(backend, [connection](const test::ReceivedMessage& message) {
    // The first message on a connection is its Connect, so this waits for that connection to be
    // made.
    return message.connection == connection;
  });
}

BackendClient connect_to(const FakeBackend& backend, ClientOptions options = {}) {
  // Builds against the fake backend's URL with the same client id a real build uses, and reports
  // the error chain if building fails.
  Result<BackendClient> client =
      BackendClient::build(backend.url(), build_settings::kConvexClientId, std::move(options));
  EXPECT_TRUE(client.has_value()) << client.error().chain();
  return std::move(*client);
}

FunctionOutcome first_value(QuerySubscription& subscription) {
  // Each call takes the next value not yet taken, so SubscriberSeesLaterResults can call this
  // twice and see 1.0, then 2.0.
  std::optional<Result<FunctionOutcome>> next = subscription.next_for(kWait);
  EXPECT_TRUE(next.has_value()) << "no value within the wait";
  // A placeholder outcome that cannot equal any expected value, so the caller's comparison also
  // fails, with readable output.
  if (!next) return Failed{"(no value)"};
  EXPECT_TRUE(next->has_value()) << next->error().chain();
  return next->has_value() ? **next : Failed{next->error().chain()};
}

QuerySubscription subscribe(const BackendClient& client, std::string_view path) {
  // Queries here take no arguments, hence the empty object.
  Result<QuerySubscription> subscription = client.subscribe(path, {});
  EXPECT_TRUE(subscription.has_value()) << subscription.error().chain();
  return std::move(*subscription);
}

// The modifications the client sent, as "Add" and "Remove", in order.
std::vector<std::string> query_set_changes(const FakeBackend& backend) {
  std::vector<std::string> changes;
  // Covers every connection, so a query re-added after a reconnection would show up as a second
  // "Add".
  for (const test::ReceivedMessage& message : backend.messages()) {
    if (message.type != "ModifyQuerySet") continue;
    const auto parsed = nlohmann::json::parse(message.text);
    for (const auto& change : parsed.at("modifications"))
      changes.push_back(change.at("type").get<std::string>());
  }
  return changes;
}

// Once an action has come back, the worker has handled every earlier request.
void round_trip(const BackendClient& client) {
  // An ASSERT inside a void helper only leaves the helper, so a failure here is recorded but the
  // calling test keeps going.
  ASSERT_TRUE(client.action("sync:barrier", {}).has_value());
}

TEST(BackendClientTest, QueryYieldsItsFirstValue) {
  FakeBackend backend;
  backend.script("users:me", FunctionReply::returns(R"({"email":"ada@example.com"})"));
  const BackendClient client = connect_to(backend);

  QuerySubscription subscription = subscribe(client, "users:me");

  EXPECT_EQ(first_value(subscription),
            FunctionOutcome(Returned{BackendValue::Object{{"email", "ada@example.com"}}}));
  // Index 0 is the first message the client sent at all, the Connect of the initial connection.
  const test::ReceivedMessage connect = *backend.wait_for_message(0, kWait);
  const auto fields = nlohmann::json::parse(connect.text);
  EXPECT_EQ(fields.at("type"), "Connect");
  // A first connection reports count 0, the InitialConnect reason and no observed timestamp,
  // because nothing has been seen yet.
  EXPECT_EQ(fields.at("connectionCount"), 0);
  EXPECT_EQ(fields.at("lastCloseReason"), "InitialConnect");
  EXPECT_FALSE(fields.contains("maxObservedTimestamp"));
  EXPECT_EQ(fields.at("clientTs"), 0);
}

TEST(BackendClientTest, HandshakeNamesTheClient) {
  FakeBackend backend;
  const BackendClient client = connect_to(backend);
  ASSERT_TRUE(backend.wait_for_message(0, kWait));

  // Exactly one HTTP upgrade, to /api/sync, carrying the client id in the Convex-Client header.
  const std::vector<test::RecordedRequest> handshakes = backend.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].target, "/api/sync");
  EXPECT_EQ(handshakes[0].header("Convex-Client"), build_settings::kConvexClientId);
}

TEST(BackendClientTest, IdenticalQueriesShareOneAddAndOneRemove) {
  FakeBackend backend;
  backend.script("users:me", FunctionReply::returns(R"("me")"));
  const BackendClient client = connect_to(backend);
  // Optional holders let the test drop each subscription at a chosen point with reset().
  std::optional<QuerySubscription> first = subscribe(client, "users:me");
  ASSERT_EQ(first_value(*first), FunctionOutcome(Returned{"me"}));

  // Same query in canonical form: the second subscriber gets the known result at once.
  std::optional<QuerySubscription> second = subscribe(client, "users.js:me");
  EXPECT_EQ(first_value(*second), FunctionOutcome(Returned{"me"}));
  // The second subscriber still holds the shared query, so dropping the first must send no Remove.
  first.reset();
  // Lets the worker handle the drop before the sent modifications are counted.
  round_trip(client);
  EXPECT_EQ(query_set_changes(backend), std::vector<std::string>{"Add"});

  // Dropping the last holder is what removes the query from the backend.
  second.reset();
  round_trip(client);
  EXPECT_EQ(query_set_changes(backend), (std::vector<std::string>{"Add", "Remove"}));
}

TEST(BackendClientTest, SubscriberSeesLaterResults) {
  FakeBackend backend;
  backend.script("messages:count", FunctionReply::returns("1.0"));
  const BackendClient client = connect_to(backend);
  QuerySubscription subscription = subscribe(client, "messages:count");
  ASSERT_EQ(first_value(subscription), FunctionOutcome(Returned{1.0}));

  // Rescripting the reply makes the backend push a new result to the query that is already
  // subscribed.
  backend.script("messages:count", FunctionReply::returns("2.0"));

  EXPECT_EQ(first_value(subscription), FunctionOutcome(Returned{2.0}));
}

// One backend reply and the outcome the client should turn it into; name also names the test
// instance.
struct CallCase {
  const char* name;
  FunctionReply reply;
  FunctionOutcome expected;
};

class BackendCallTest : public testing::TestWithParam<CallCase> {};

TEST_P(BackendCallTest, ActionAndMutationGiveTheBackendsOutcome) {
  FakeBackend backend;
  // A single script answers both the action and the mutation below, so each must map the same
  // reply to the same outcome.
  backend.script("workspaces:create", GetParam().reply);
  const BackendClient client = connect_to(backend);

  const Result<FunctionOutcome> action = client.action("workspaces:create", {{"name", "Home"}});
  const Result<FunctionOutcome> mutation = client.mutation("workspaces:create", {});

  ASSERT_TRUE(action.has_value()) << action.error().chain();
  EXPECT_EQ(*action, GetParam().expected);
  ASSERT_TRUE(mutation.has_value()) << mutation.error().chain();
  EXPECT_EQ(*mutation, GetParam().expected);
}

// The "$integer"-tagged field comes back as std::int64_t{3}, while the untagged number in error
// data becomes the double 5.0.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BackendCallTest,
    testing::Values(
        CallCase{"Returned", FunctionReply::returns(R"({"id":"w1","seats":{"$integer":"AwAAAAAAAAA="}})"),
                 Returned{BackendValue::Object{{"id", "w1"}, {"seats", std::int64_t{3}}}}},
        CallCase{"Failed", FunctionReply::fails("Name taken"), Failed{"Name taken"}},
        CallCase{"FailedWithData",
                 FunctionReply::fails("Over limit", R"({"limit":5})"),
                 FailedWithData{"Over limit", BackendValue::Object{{"limit", 5.0}}}}),
    [](const testing::TestParamInfo<CallCase>& info) { return info.param.name; });

// Paths with an empty function name or an empty module are refused locally.
TEST(BackendClientTest, BadPathIsRefusedBeforeAnythingIsSent) {
  FakeBackend backend;
  const BackendClient client = connect_to(backend);

  EXPECT_FALSE(client.action("workspaces:", {}).has_value());
  EXPECT_FALSE(client.subscribe(":me", {}).has_value());
  // After the barrier, only the Connect and the barrier's own Action may have reached the backend;
  // no query or action for the bad paths.
  round_trip(client);
  for (const test::ReceivedMessage& message : backend.messages())
    EXPECT_TRUE(message.type == "Connect" || message.type == "Action") << message.text;
}

TEST(BackendClientTest, AuthenticatesWithTheTokenAndNeverLogsIt) {
  const diagnostics::Capture capture;
  FakeBackend backend;
  const BackendClient client = connect_to(backend);
  std::vector<bool> forced;

  // The callback runs on the client's side, and force records whether a refresh was demanded; the
  // first call asks for none.
  client.set_token_callback([&forced](bool force) -> Result<std::string> {
    forced.push_back(force);
    return std::string("secret-access-token");
  });

  // Index 1: the Authenticate comes right after the Connect.
  const std::optional<test::ReceivedMessage> sent = backend.wait_for_message(1, kWait);
  ASSERT_TRUE(sent.has_value());
  const auto fields = nlohmann::json::parse(sent->text);
  EXPECT_EQ(fields.at("type"), "Authenticate");
  EXPECT_EQ(fields.at("baseVersion"), 0);
  EXPECT_EQ(fields.at("tokenType"), "User");
  EXPECT_EQ(fields.at("value"), "secret-access-token");
  round_trip(client);
  EXPECT_EQ(forced, std::vector<bool>{false});
  // Both the message text and the serialised structured fields of every captured log event are
  // searched for the token.
  for (const diagnostics::Captured& event : capture.events()) {
    EXPECT_EQ(event.record.message.find("secret-access-token"), std::string::npos);
    EXPECT_EQ(nlohmann::ordered_json(event.record.fields).dump().find("secret-access-token"),
              std::string::npos);
  }
}

TEST(BackendClientTest, FailingTokenCallbackSendsNoAuthenticate) {
  FakeBackend backend;
  const BackendClient client = connect_to(backend);

  // A callback error means there is no token, so no Authenticate may be sent, checked once the
  // barrier has passed.
  client.set_token_callback(
      [](bool) -> Result<std::string> { return Error::other("Not signed in."); });
  round_trip(client);

  for (const test::ReceivedMessage& message : backend.messages())
    EXPECT_NE(message.type, "Authenticate");
}

TEST(BackendClientTest, ActionInFlightFailsWhenTheServerFallsSilent) {
  FakeBackend backend;
  const BackendClient client = connect_to(backend, {.timings = kQuickSilence});
  // The barrier makes sure the connection is up before the backend stops answering.
  round_trip(client);
  backend.go_silent();

  const Result<FunctionOutcome> result = client.action("teams:create", {});

  ASSERT_FALSE(result.has_value());
  // The error chain appends the close reason, here the silence reason, to the in-flight message.
  EXPECT_EQ(result.error().chain(), "Connection lost while action was in flight: InactiveServer");
}

// One way to end a connection, with the close reason and connection count the next Connect must
// report.
struct LossCase {
  const char* name;
  std::function<void(FakeBackend&)> end_connection;
  const char* reason;
  // A failure counts; a reconnection for a backend message does not.
  unsigned connection_count;
};

class ConnectionLossTest : public testing::TestWithParam<LossCase> {};

// Each case ends connection 0 after the subscription has its first value, then checks the Connect
// of connection 1.
TEST_P(ConnectionLossTest, ReconnectsWithTheReasonAndKeepsTheSubscription) {
  FakeBackend backend;
  backend.script("users:me", FunctionReply::returns("null"));
  const BackendClient client = connect_to(backend, {.timings = kQuickSilence});
  QuerySubscription subscription = subscribe(client, "users:me");
  ASSERT_EQ(first_value(subscription), FunctionOutcome(Returned{nullptr}));
  // Rescripting before the loss means "back" can only be seen if the client re-sends the query on
  // the new connection.
  backend.script("users:me", FunctionReply::returns(R"("back")"));

  GetParam().end_connection(backend);

  const std::optional<nlohmann::json> connect = wait_for_connect(backend, 1);
  ASSERT_TRUE(connect.has_value());
  EXPECT_EQ(connect->at("lastCloseReason"), GetParam().reason);
  EXPECT_EQ(connect->at("connectionCount"), GetParam().connection_count);
  // The reconnection keeps the session: its Connect carries the sessionId that connection 0's
  // Connect sent.
  EXPECT_EQ(connect->at("sessionId"), fields_of(*backend.wait_for_message(0, kWait)).at("sessionId"));
  EXPECT_EQ(first_value(subscription), FunctionOutcome(Returned{"back"}));
  EXPECT_TRUE(client.action("sync:barrier", {}).has_value());
}

// Transport failures, such as a close frame, silence or unreadable text, count towards
// connectionCount; connections ended by a backend message report 0.
INSTANTIATE_TEST_SUITE_P(
    Causes, ConnectionLossTest,
    testing::Values(
        LossCase{"CloseFrame", [](FakeBackend& backend) { backend.close("Going away", 1001); },
                 "Going away", 1},
        LossCase{"Silence", [](FakeBackend& backend) { backend.go_silent(); }, "InactiveServer", 1},
        LossCase{"NotJson", [](FakeBackend& backend) { backend.inject("{nope"); },
                 "JsonDeserializeError", 1},
        LossCase{"FatalError",
                 [](FakeBackend& backend) {
                   backend.inject(R"({"type":"FatalError","error":"Bad request"})");
                 },
                 "FatalError: Bad request", 0},
        LossCase{"AuthErrorWithoutVersion",
                 [](FakeBackend& backend) {
                   // Without a baseVersion the reason names the identity version as None; with
                   // baseVersion 2 it reads Some(2).
                   backend.inject(R"({"type":"AuthError","error":"Expired"})");
                 },
                 "AuthError: Expired for identity version None", 0},
        LossCase{"AuthErrorWithVersion",
                 [](FakeBackend& backend) {
                   backend.inject(R"({"type":"AuthError","error":"Expired","baseVersion":2})");
                 },
                 "AuthError: Expired for identity version Some(2)", 0},
        LossCase{"StartVersionMismatch",
                 [](FakeBackend& backend) {
                   // A transition whose startVersion differs from the client's own version ends
                   // the connection.
                   backend.inject(
                       R"({"type":"Transition","startVersion":{"querySet":7,"identity":0,"ts":"AAAAAAAAAAA="},)"
                       R"("endVersion":{"querySet":8,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[]})");
                 },
                 "StartVersionMismatch", 0},
        LossCase{"Chunk",
                 [](FakeBackend& backend) {
                   // A lone chunk of a multi-part transition is treated as unexpected and ends the
                   // connection.
                   backend.inject(
                       R"({"type":"TransitionChunk","chunk":"","partNumber":0,"totalParts":2,"transitionId":"t"})");
                 },
                 "Unexpected TransitionChunk message received", 0}),
    [](const testing::TestParamInfo<LossCase>& info) { return info.param.name; });

// Connection 0 carries Connect, Authenticate, ModifyQuerySet, then the rename mutation (index 3)
// and the create action (index 4) while the backend is silent; after drop, the action fails, the
// mutation is re-sent, and an action queued during the backoff goes out on connection 1.
TEST(BackendClientTest, ResynchronisesAndFailsOnlyTheActionThatWentOut) {
  FakeBackend backend;
  backend.script("users:me", FunctionReply::returns(R"("me")"));
  backend.script("workspaces:rename", FunctionReply::returns(R"("renamed")"));
  backend.script("workspaces:create", FunctionReply::returns(R"("created")"));
  backend.script("teams:create", FunctionReply::returns(R"("team")"));
  // Long enough a delay to queue an action while disconnected.
  const BackendClient client = connect_to(
      backend, {.timings = {.backoff_base = 1s}, .random = highest_random});
  std::vector<bool> forced;
  client.set_token_callback([&forced](bool force) -> Result<std::string> {
    forced.push_back(force);
    return std::string("token");
  });
  QuerySubscription subscription = subscribe(client, "users:me");
  ASSERT_EQ(first_value(subscription), FunctionOutcome(Returned{"me"}));
  backend.go_silent();
  // Each call blocks until answered, so each runs on its own thread and the test waits for its
  // message to arrive.
  auto mutation = std::async(std::launch::async, [&] { return client.mutation("workspaces:rename", {}); });
  ASSERT_TRUE(backend.wait_for_message(3, kWait));
  auto in_flight = std::async(std::launch::async, [&] { return client.action("workspaces:create", {}); });
  ASSERT_TRUE(backend.wait_for_message(4, kWait));

  // Ending the connection fails the action that already went out, since an action is not re-sent.
  backend.drop();
  const Result<FunctionOutcome> lost = in_flight.get();
  // Issued after the in-flight action has failed, during the 1 s backoff, so it is queued until
  // the reconnection.
  auto queued = std::async(std::launch::async, [&] { return client.action("teams:create", {}); });

  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().message(), "Connection lost while action was in flight");
  const Result<FunctionOutcome> renamed = mutation.get();
  ASSERT_TRUE(renamed.has_value()) << renamed.error().chain();
  EXPECT_EQ(*renamed, FunctionOutcome(Returned{"renamed"}));
  const Result<FunctionOutcome> team = queued.get();
  ASSERT_TRUE(team.has_value()) << team.error().chain();
  EXPECT_EQ(*team, FunctionOutcome(Returned{"team"}));
  EXPECT_EQ(first_value(subscription), FunctionOutcome(Returned{"me"}));

  const std::vector<nlohmann::json> before = sent_on(backend, 0);
  const std::vector<nlohmann::json> after = sent_on(backend, 1);
  // Connect, Authenticate, query re-add, the re-sent mutation and the queued action, in that
  // order.
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[0].at("type"), "Connect");
  EXPECT_EQ(after[0].at("sessionId"), before[0].at("sessionId"));
  EXPECT_EQ(after[0].at("connectionCount"), 1);
  EXPECT_EQ(after[0].at("lastCloseReason"), "WebsocketConnectionError");
  // A timestamp was observed on connection 0, so the reconnection reports it.
  EXPECT_TRUE(after[0].contains("maxObservedTimestamp"));
  EXPECT_EQ(after[1], (nlohmann::json{{"type", "Authenticate"}, {"baseVersion", 0},
                                      {"tokenType", "User"}, {"value", "token"}}));
  // The query set is rebuilt from version 0, re-adding query 0 to reach version 1.
  EXPECT_EQ(after[2], (nlohmann::json{{"modifications",
                                       {{{"args", {nlohmann::json::object()}},
                                         {"type", "Add"}, {"queryId", 0}, {"udfPath", "users:me"}}}},
                                      {"type", "ModifyQuerySet"}, {"baseVersion", 0},
                                      {"newVersion", 1}}));
  // The mutation is re-sent unchanged, including its request id.
  EXPECT_EQ(after[3], before[3]);
  EXPECT_EQ(after[3].at("type"), "Mutation");
  EXPECT_EQ(after[4].at("type"), "Action");
  // Ids count across connections: mutation 0, the lost action 1, and this action 2.
  EXPECT_EQ(after[4].at("requestId"), 2);
  EXPECT_EQ(after[4].at("udfPath"), "teams:create");
  // The token is asked for again on reconnection, this time with a forced refresh.
  EXPECT_EQ(forced, (std::vector<bool>{false, true}));
}

TEST(BackendClientTest, AQueryWhoseCallerStopsWaitingWakesAndIsRemovedWhenDropped) {
  FakeBackend backend;
  // The query never gets a result, so next() can only end through the stop token.
  backend.script("users:me", FunctionReply::unanswered());
  const BackendClient client = connect_to(backend);
  std::optional<QuerySubscription> subscription = subscribe(client, "users:me");
  std::stop_source stop;
  auto waiting =
      std::async(std::launch::async, [&] { return subscription->next(stop.get_token()); });
  // Lets the worker send the Add before the wait is abandoned.
  round_trip(client);

  stop.request_stop();
  ASSERT_EQ(waiting.wait_for(kWait), std::future_status::ready);
  const Result<FunctionOutcome> abandoned = waiting.get();
  // Dropping the subscription after its wait was abandoned must still remove the query.
  subscription.reset();
  round_trip(client);

  ASSERT_FALSE(abandoned.has_value());
  EXPECT_EQ(abandoned.error().chain(), "The backend call was abandoned.");
  EXPECT_EQ(query_set_changes(backend), (std::vector<std::string>{"Add", "Remove"}));
}

TEST(BackendClientTest, ARequestWhoseCallerStopsWaitingBeforeItWentOutNeverGoesOut) {
  using Send = Result<FunctionOutcome> (BackendClient::*)(std::string_view, BackendValue::Object,
                                                          std::stop_token) const;
  for (const Send send : {&BackendClient::action, &BackendClient::mutation}) {
    // Fresh capture, backend and client each pass, so the two kinds cannot see each other's
    // messages.
    const diagnostics::Capture capture;
    FakeBackend backend;
    backend.script("teams:create", FunctionReply::returns(R"("team")"));
    // Long enough a delay to queue the request while disconnected.
    const BackendClient client =
        connect_to(backend, {.timings = {.backoff_base = 1s}, .random = highest_random});
    round_trip(client);
    // With a 1 s base backoff the client stays disconnected for a while, and the logged failure
    // confirms that it is.
    backend.drop();
    ASSERT_TRUE(wait_for_log(capture, "Convex WebSocketWorker failed: "));

    std::stop_source stop;
    // Stopped before the call is made, so the request is still queued, not sent, when the stop is
    // seen.
    stop.request_stop();
    const Result<FunctionOutcome> abandoned = (client.*send)("teams:create", {}, stop.get_token());
    // The abandoned request must not go out on the new connection either.
    ASSERT_TRUE(wait_for_connect(backend, 1));
    round_trip(client);

    ASSERT_FALSE(abandoned.has_value());
    EXPECT_EQ(abandoned.error().chain(), "The backend call was abandoned.");
    for (const nlohmann::json& message : sent_on(backend, 1))
      EXPECT_NE(message.value("udfPath", ""), "teams:create") << message.dump();
  }
}

// The delay that the failure log line gives.
std::string logged_delay(const std::optional<std::string>& line) {
  // Placeholders keep the comparison failing with a readable value.
  if (!line) return "(not logged)";
  const std::size_t from = line->find("Backing off for ");
  const std::size_t to = line->find(" and retrying.");
  // Without both markers the whole line is returned, so the failure message shows what was logged.
  if (from == std::string::npos || to == std::string::npos) return *line;
  // 16 is the length of "Backing off for ", so the result is the text between the two markers.
  return line->substr(from + 16, to - from - 16);
}

TEST(BackendClientTest, BackoffGrowsWithFailuresAndStartsAgainAfterAServerMessage) {
  const diagnostics::Capture capture;
  FakeBackend backend;
  const BackendClient client =
      connect_to(backend, {.timings = {.backoff_base = 20ms}, .random = highest_random});
  constexpr const char* kFailed = "Convex WebSocketWorker failed: ";
  ASSERT_TRUE(wait_for_connect(backend, 0));

  // Two drops in a row with no server message in between: the second delay doubles to 40 ms.
  backend.drop();
  ASSERT_TRUE(wait_for_connect(backend, 1));
  backend.drop();
  ASSERT_TRUE(wait_for_connect(backend, 2));
  // The barrier's answer is a server message, which resets the backoff, so the third failure waits
  // the base 20 ms again.
  round_trip(client);
  backend.drop();
  ASSERT_TRUE(wait_for_connect(backend, 3));

  EXPECT_EQ(logged_delay(wait_for_log(capture, kFailed, 0)), "20.000ms");
  EXPECT_EQ(logged_delay(wait_for_log(capture, kFailed, 1)), "40.000ms");
  EXPECT_EQ(logged_delay(wait_for_log(capture, kFailed, 2)), "20.000ms");
}

TEST(BackendClientTest, RepeatedAuthErrorBacksOffAfterTheFirstReconnection) {
  FakeBackend backend;
  // The first three Authenticates are rejected, so the fourth connection is the first that stays
  // up.
  for (int rejection = 0; rejection < 3; ++rejection)
    backend.reject_next_authentication("Token expired");
  const BackendClient client =
      connect_to(backend, {.timings = {.backoff_base = 300ms}, .random = highest_random});
  const auto started = std::chrono::steady_clock::now();

  client.set_token_callback([](bool) -> Result<std::string> { return std::string("token"); });

  // Immediately, then after about 300 ms and 600 ms: not a tight loop.
  const std::optional<nlohmann::json> fourth = wait_for_connect(backend, 3);
  ASSERT_TRUE(fourth.has_value());
  // Delays of 0, 300 and 600 ms add up to 900 ms; 850 ms leaves room for timing slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 850ms);
  // An auth error is a backend message, so it does not count as a connection failure.
  EXPECT_EQ(fourth->at("connectionCount"), 0);
  EXPECT_EQ(fourth->at("lastCloseReason").get<std::string>().rfind("AuthError: Token expired", 0),
            0u);
  round_trip(client);
  // Four handshakes: the first connection and three reconnections, with none beyond them.
  EXPECT_EQ(backend.handshakes().size(), 4u);
}

// One scenario of repeated backend messages that each end a connection.
struct StormCase {
  const char* name;
  // What the backend sends first on each connection, in turn, each ending it.
  std::vector<std::string> endings;
  // A mutation waits for its answer meanwhile; each connection sends it again.
  bool mutation_waiting;
};

// gtest prints the case by its name rather than as raw bytes.
void PrintTo(const StormCase& storm, std::ostream* out) {
  *out << storm.name;
}

class ReconnectionStormTest : public testing::TestWithParam<StormCase> {};

std::chrono::steady_clock::duration since(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start;
}

TEST_P(ReconnectionStormTest, BacksOffUntilATransitionShowsProgress) {
  FakeBackend backend;
  const BackendClient client =
      connect_to(backend, {.timings = {.backoff_base = 100ms}, .random = highest_random});
  // Atomic because the callback is called from the client's side while the test thread reads the
  // count.
  std::atomic<std::size_t> forced{0};
  client.set_token_callback([&forced](bool force) -> Result<std::string> {
    if (force) ++forced;
    return std::string("token");
  });
  std::future<Result<FunctionOutcome>> mutation;
  if (GetParam().mutation_waiting) {
    // The first send of the mutation goes unanswered; later sends get "renamed".
    backend.script_in_turn("workspaces:rename", {FunctionReply::unanswered()});
    backend.script("workspaces:rename", FunctionReply::returns(R"("renamed")"));
    mutation = std::async(std::launch::async, [&] { return client.mutation("workspaces:rename", {}); });
    ASSERT_TRUE(wait_for_sent(backend, [](const test::ReceivedMessage& message) {
      return message.type == "Mutation";
    }));
  } else {
    round_trip(client);
  }
  const std::vector<std::string>& endings = GetParam().endings;
  // Connection 0 gets the first ending by injection; connections 1 onwards get the others in reply
  // to their Connect.
  backend.answer_next_connects({endings.begin() + 1, endings.end()});
  const auto started = std::chrono::steady_clock::now();

  backend.inject(endings.front());

  // The first reconnection is immediate, the next ones 100, 200 and 400 ms later: not a storm
  // of connections, each forcing a token refresh.
  ASSERT_TRUE(wait_for_connect(backend, endings.size()));
  // Delays of 0, 100, 200 and 400 ms add up to 700 ms; 650 ms allows for slack.
  EXPECT_GE(since(started), 650ms);
  // One forced refresh for each reconnection that an ending caused.
  EXPECT_EQ(forced, endings.size());
  round_trip(client);
  if (mutation.valid()) {
    const Result<FunctionOutcome> renamed = mutation.get();
    ASSERT_TRUE(renamed.has_value()) << renamed.error().chain();
    EXPECT_EQ(*renamed, FunctionOutcome(Returned{"renamed"}));
  }

  // That connection made progress: the next message-caused reconnection is immediate again,
  // where one more backed-off reconnection would wait 800 ms.
  const auto recovered = std::chrono::steady_clock::now();
  // Any ending message will do; what matters is how long the reconnection takes.
  backend.inject(R"({"type":"FatalError","error":"Bad request"})");
  ASSERT_TRUE(wait_for_connect(backend, endings.size() + 1));
  // Below the 800 ms that a fifth backed-off reconnection would wait.
  EXPECT_LT(since(recovered), 400ms);
  // The initial connection, the four storm reconnections, and this one.
  EXPECT_EQ(backend.handshakes().size(), endings.size() + 2);
}

constexpr const char* kAuthError = R"({"type":"AuthError","error":"Expired"})";
constexpr const char* kFatalError = R"({"type":"FatalError","error":"Bad request"})";
constexpr const char* kChunk =
    R"({"type":"TransitionChunk","chunk":"","partNumber":0,"totalParts":2,"transitionId":"t"})";
// The startVersion of 7 cannot match the version the client holds, so each one ends the
// connection.
constexpr const char* kVersionMismatch =
    R"({"type":"Transition","startVersion":{"querySet":7,"identity":0,"ts":"AAAAAAAAAAA="},)"
    R"("endVersion":{"querySet":8,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[]})";
// Answers the waiting mutation, request 0, as if it were an action.
constexpr const char* kMismatchedResponse =
    R"({"type":"ActionResponse","requestId":0,"success":true,"result":null,"logLines":[]})";

INSTANTIATE_TEST_SUITE_P(
    Causes, ReconnectionStormTest,
    testing::Values(
        StormCase{"AlternatingAuthAndFatalErrors", {kAuthError, kFatalError, kAuthError, kFatalError}, false},
        StormCase{"TransitionChunks", {kChunk, kChunk, kChunk, kChunk}, false},
        StormCase{"StartVersionMismatches",
                  {kVersionMismatch, kVersionMismatch, kVersionMismatch, kVersionMismatch}, false},
        StormCase{"MismatchedResponses",
                  {kMismatchedResponse, kMismatchedResponse, kMismatchedResponse, kMismatchedResponse},
                  true}),
    [](const testing::TestParamInfo<StormCase>& info) { return info.param.name; });

// Twelve pings 50 ms apart span 600 ms, three times the silence limit, so each ping must count as
// server traffic.
TEST(BackendClientTest, ServerThatSendsPingsStaysConnected) {
  FakeBackend backend;
  const BackendClient client = connect_to(backend, {.timings = kQuickSilence});
  round_trip(client);

  for (int ping = 0; ping < 12; ++ping) {
    std::this_thread::sleep_for(50ms);
    backend.inject(R"({"type":"Ping"})");
  }

  round_trip(client);
  // The connection was never replaced.
  EXPECT_EQ(backend.handshakes().size(), 1u);
}

TEST(BackendClientTest, DroppingTheLastHandleEndsPromptlyAndEndsSubscriptions) {
  FakeBackend backend;
  backend.script("users:me", FunctionReply::returns("null"));
  std::optional<BackendClient> client = connect_to(backend);
  // Copies are handles to one client: dropping one leaves the other working.
  std::optional<BackendClient> copy = *client;
  QuerySubscription subscription = subscribe(*copy, "users:me");
  ASSERT_EQ(first_value(subscription), FunctionOutcome(Returned{nullptr}));
  client.reset();
  // The client still answers through the remaining handle.
  round_trip(*copy);

  const auto started = std::chrono::steady_clock::now();
  copy.reset();
  // Dropping the last handle must not wait out a long timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);

  // A subscription that outlives the client ends with an error rather than waiting forever.
  const std::optional<Result<FunctionOutcome>> next = subscription.next_for(kWait);
  ASSERT_TRUE(next.has_value());
  ASSERT_FALSE(next->has_value());
  EXPECT_EQ(next->error().chain(), "The backend client has stopped.");
}

TEST(BackendClientTest, RefusesACertificateThatNoTrustedAuthoritySigned) {
  const diagnostics::Capture capture;
  // Without a trusted CA file the client cannot verify the backend's certificate.
  const FakeBackend backend(FakeBackend::Transport::Tls);
  const BackendClient client = connect_to(backend);

  const std::optional<std::string> failure =
      wait_for_log(capture, "Convex WebSocketWorker failed: ");

  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->rfind("Convex WebSocketWorker failed: certificate verify failed", 0), 0u)
      << *failure;
  // The connection failed before any message could be sent.
  EXPECT_TRUE(backend.messages().empty());
}

TEST(BackendClientTest, TalksOverTlsToAServerItsCallerTrusts) {
  FakeBackend backend(FakeBackend::Transport::Tls);
  backend.script("users:me", FunctionReply::returns(R"("me")"));
  // Trusting the backend's own CA file lets the TLS handshake succeed.
  const BackendClient client = connect_to(backend, {.test_trusted_ca_file = backend.ca_file()});

  QuerySubscription subscription = subscribe(client, "users:me");

  EXPECT_EQ(first_value(subscription), FunctionOutcome(Returned{"me"}));
  EXPECT_EQ(backend.handshakes().size(), 1u);
}

TEST(BackendClientTest, UnknownSchemeFailsTheBuild) {
  // Built without options; the scheme is checked before any connection is tried.
  const Result<BackendClient> client = BackendClient::build("ftp://example.com", "test");
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(), "Unknown scheme ftp. Expected http or https.");
}

}  // namespace
}  // namespace tessarin::convex
