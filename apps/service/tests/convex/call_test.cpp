/*
 * Tests Convex queries, mutations and actions executed through a BackendClient connected to a
 * FakeBackend. The fake answers scripted function replies and records every message the client
 * sends, by type. The Call fixture builds one client per test and captures tessarin events at info
 * level, so tests can check both what reached the backend and what was logged. The tests cover
 * argument encoding and trace injection, refusals before sending, how function failures differ
 * from client failures, abandoning a call through a stop token, and the helpers decode_result and
 * first_line.
 */
#include "convex/call.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "diagnostics/capture.hpp"
#include "diagnostics/span.hpp"
#include "runtime/stop_scope.hpp"
#include "support/fake_backend.hpp"

namespace tessarin::convex {
namespace {

using namespace std::chrono_literals;
using test::FakeBackend;
using test::FunctionReply;

// kWait bounds every wait for a backend message or a finished call.
constexpr auto kWait = 5s;
constexpr std::string_view kTrace = "0123456789abcdef0123456789abcdef";

struct Profile {
  std::string id;
  std::optional<std::string> email;
};
// Maps Profile to JSON keys so decode_result can read it; email is optional.
constexpr auto json_record(json::Tag<Profile>) {
  return json::record("Profile", json::field<&Profile::id>("id"),
                      json::field<&Profile::email>("email"));
}

struct LookupArgs {
  std::string name;
  double count = 0;
};
// LookupArgs serializes as a JSON object, and its double count goes out as 2.0.
constexpr auto json_record(json::Tag<LookupArgs>) {
  return json::record("LookupArgs", json::field<&LookupArgs::name>("name"),
                      json::field<&LookupArgs::count>("count"));
}

// The record's field names, sorted: the bridge to the client log moves them about.
std::vector<std::string> keys(const client_log::fields::Fields& fields) {
  std::vector<std::string> names;
  for (const auto& [key, value] : fields) names.push_back(key);
  std::sort(names.begin(), names.end());
  return names;
}

// The argument object of the first request of `type` ("ModifyQuerySet", "Mutation", "Action").
std::optional<json::Value> sent_args(const FakeBackend& backend, std::string_view type) {
  for (const test::ReceivedMessage& message : backend.messages()) {
    if (message.type != type) continue;
    const json::Value parsed = json::Value::parse(message.text);
    // Queries travel inside the first modification of a ModifyQuerySet, while mutations and
    // actions carry args at the top level; args is an array whose first element is the argument
    // object.
    const json::Value& args =
        type == "ModifyQuerySet" ? parsed.at("modifications").at(0).at("args") : parsed.at("args");
    return args.at(0);
  }
  return std::nullopt;
}

class Call : public testing::Test {
 protected:
  // BackendClient comes from a fallible factory, so the fixture keeps it in an optional and
  // emplaces it once built.
  Call() {
    Result<BackendClient> built =
        BackendClient::build(backend_.url(), build_settings::kConvexClientId);
    EXPECT_TRUE(built.has_value()) << built.error().chain();
    client_.emplace(std::move(*built));
  }

  const BackendClient& client() const { return *client_; }

  // The modification of the `ordinal`-th ModifyQuerySet (1 = the first) once it has arrived:
  // "Add" or "Remove".
  std::optional<std::string> query_set_change(std::size_t ordinal) const {
    std::size_t seen = 0;
    // Rescans from the first message on each call, so ordinal counts ModifyQuerySet messages since
    // the connection began. A message that does not arrive within kWait ends the search with
    // nothing.
    for (std::size_t index = 0;; ++index) {
      const std::optional<test::ReceivedMessage> message = backend_.wait_for_message(index, kWait);
      if (!message) return std::nullopt;
      if (message->type == "ModifyQuerySet" && ++seen == ordinal)
        return json::Value::parse(message->text).at("modifications").at(0).at("type").get<std::string>();
    }
  }

  FakeBackend backend_;
  std::optional<BackendClient> client_;
  diagnostics::Capture capture_{"tessarin=info"};
};

TEST_F(Call, EachKindRunsItsRequestAndReturnsTheValue) {
  struct Case {
    CallKind kind;
    std::string_view path;
    std::string_view request;
  };
  const Case cases[] = {
      {CallKind::Query, "users:me", "ModifyQuerySet"},
      {CallKind::Mutation, "users:touch", "Mutation"},
      {CallKind::Action, "users:ensureMe", "Action"},
  };
  for (const Case& c : cases) {
    backend_.script(c.path, FunctionReply::returns(R"({"id":"u1","email":"ada@example.com"})"));
    // The same LookupArgs go out for all three kinds; only the message type differs.
    const Result<FunctionOutcome> outcome = execute(client(), c.kind, c.path, LookupArgs{"ada", 2});
    ASSERT_TRUE(outcome.has_value()) << c.path << ": " << outcome.error().chain();
    const Result<Profile> profile = decode_result<Profile>(*outcome, c.path);
    ASSERT_TRUE(profile.has_value()) << profile.error().chain();
    EXPECT_EQ(profile->id, "u1");
    EXPECT_EQ(profile->email, "ada@example.com");
    const std::optional<json::Value> args = sent_args(backend_, c.request);
    ASSERT_TRUE(args.has_value()) << c.request;
    // Keys arrive sorted and the count as a float.
    EXPECT_EQ(*args, json::Value::parse(R"({"count":2.0,"name":"ada"})")) << c.request;
  }
  // Successful calls log nothing.
  EXPECT_TRUE(capture_.events().empty());
}

TEST_F(Call, TheCurrentTraceReplacesTheCallersTrace) {
  struct Case {
    bool in_operation;
    std::string_view args;
    std::string_view sent;
  };
  const std::string traced = fmt::format(R"({{"trace":"{}"}})", kTrace);
  // Inside an operation the current trace id overwrites any trace field in the arguments; outside
  // one, the arguments go out untouched.
  const Case cases[] = {
      {false, "{}", "{}"},
      {true, "{}", traced},
      {false, R"({"trace":"mine"})", R"({"trace":"mine"})"},
      {true, R"({"trace":"mine"})", traced},
  };
  backend_.script("users:ensureMe", FunctionReply::returns("null"));
  std::size_t sent = 0;
  for (const Case& c : cases) {
    {
      // A disabled span leaves the thread outside any traced span.
      const diagnostics::Span span =
          c.in_operation ? diagnostics::operation(kTrace) : diagnostics::Span();
      const auto entered = span.enter();
      ASSERT_TRUE(execute(client(), CallKind::Action, "users:ensureMe", json::Value::parse(c.args))
                      .has_value());
    }
    std::vector<json::Value> actions;
    for (const test::ReceivedMessage& message : backend_.messages())
      if (message.type == "Action") actions.push_back(json::Value::parse(message.text));
    // Each row sends one more Action, so the newest is last in the list.
    ASSERT_EQ(actions.size(), ++sent);
    EXPECT_EQ(actions.back().at("args").at(0), json::Value::parse(c.sent)) << c.args;
  }
}

TEST_F(Call, ArgumentsReachTheBackendAsFloatsWithSortedKeys) {
  backend_.script("workspaces:create", FunctionReply::returns("null"));
  const json::Value args =
      json::Value::parse(R"({"seats":100,"$integer":true,"team":{"b":1,"a":"x"}})");
  ASSERT_TRUE(execute(client(), CallKind::Action, "workspaces:create", args).has_value());
  const std::optional<json::Value> sent = sent_args(backend_, "Action");
  ASSERT_TRUE(sent.has_value());
  // Every number, nested ones included, is sent as a float, and keys are sorted at each level; the
  // top-level $integer key goes through unchanged.
  EXPECT_EQ(json::to_compact(*sent), R"({"$integer":true,"seats":100.0,"team":{"a":"x","b":1.0}})");
}

TEST_F(Call, ArgumentsThatAreNoObjectAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string_view args;
    std::string_view error;
  };
  // Arrays, strings and null fail the object check, and an object holding a nested $set key fails
  // conversion; either way nothing is sent.
  const Case cases[] = {
      {"[1]", "Convex function arguments must serialize to an object."},
      {R"("text")", "Convex function arguments must serialize to an object."},
      {"null", "Convex function arguments must serialize to an object."},
      {R"({"ok":1,"members":{"$set":[]}})",
       "Failed to convert argument members into a Convex value."},
  };
  for (const Case& c : cases) {
    const Result<FunctionOutcome> outcome =
        execute(client(), CallKind::Action, "workspaces:setMembers", json::Value::parse(c.args));
    ASSERT_FALSE(outcome.has_value()) << c.args;
    EXPECT_EQ(outcome.error().message(), c.error);
  }
  // Once this action is answered, the client has handled every earlier request.
  ASSERT_TRUE(client().action("sync:barrier", {}).has_value());
  std::size_t actions = 0;
  for (const test::ReceivedMessage& message : backend_.messages())
    actions += message.type == "Action";
  // The only Action on the wire is the barrier itself, and refused arguments log no event.
  EXPECT_EQ(actions, 1u);
  EXPECT_TRUE(capture_.events().empty());
}

TEST_F(Call, AFailedFunctionIsLoggedWithItsFirstLineAndReturned) {
  backend_.script("workspaces:leave", FunctionReply::fails("Not a member.\r\nAsk an owner."));
  const Result<FunctionOutcome> outcome =
      execute(client(), CallKind::Action, "workspaces:leave", json::Value::object());
  // A function that throws still completes the call: the outcome is Failed, and require_success
  // turns it into an error.
  ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
  EXPECT_EQ(*outcome, FunctionOutcome(Failed{"Not a member.\r\nAsk an owner."}));
  EXPECT_EQ(require_success(*outcome, "workspaces:leave").error().chain(),
            "Convex function workspaces:leave failed: Not a member.\r\nAsk an owner.");

  const std::vector<diagnostics::Captured> events = capture_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, diagnostics::Level::Warn);
  EXPECT_EQ(events[0].target, "tessarin::net");
  EXPECT_EQ(events[0].record.message, "Convex function failed.");
  const auto& fields = events[0].record.fields;
  EXPECT_EQ(keys(fields), (std::vector<std::string>{"durationMs", "endpoint", "error"}));
  EXPECT_EQ(fields.at("endpoint"), "convex:workspaces:leave");
  EXPECT_EQ(fields.at("error").at("name"), "ConvexError");
  // The log keeps only the first line of the message, cut before the \r\n, while the returned
  // outcome keeps all of it.
  EXPECT_EQ(fields.at("error").at("message"), "Not a member.");
}

TEST_F(Call, AFailureWithDataCarriesItAsCompactJson) {
  backend_.script("workspaces:get",
                  FunctionReply::fails("Not allowed.", R"({"reason":"owner only","code":"E1"})"));
  const Result<FunctionOutcome> outcome =
      execute(client(), CallKind::Query, "workspaces:get", json::Value::object());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
  ASSERT_TRUE(std::holds_alternative<FailedWithData>(*outcome));
  // The data appears as compact JSON with sorted keys, so code comes before reason.
  EXPECT_EQ(
      require_success(*outcome, "workspaces:get").error().chain(),
      R"(Convex function workspaces:get failed: Not allowed. (details: {"code":"E1","reason":"owner only"}))");
  const std::vector<diagnostics::Captured> events = capture_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].record.message, "Convex function failed.");
  EXPECT_EQ(events[0].record.fields.at("error").at("message"), "Not allowed.");
}

TEST_F(Call, AFailureOfTheClientIsLoggedAndReturned) {
  // An empty function name after the colon makes the call itself fail, giving an error rather than
  // a Failed outcome.
  const Result<FunctionOutcome> refused =
      execute(client(), CallKind::Query, "users:", json::Value::object());
  ASSERT_FALSE(refused.has_value());

  // Silence only reaches connections that are open.
  ASSERT_TRUE(backend_.wait_for_message(0, kWait).has_value());
  backend_.go_silent();
  auto lost = std::async(std::launch::async, [&] {
    return execute(client(), CallKind::Action, "users:ensureMe", json::Value::object());
  });
  // sent_args scans what has arrived so far, and each wait blocks for one more message, so the
  // loop ends once the Action reaches the silent backend.
  for (std::size_t index = 0; !sent_args(backend_, "Action"); ++index)
    ASSERT_TRUE(backend_.wait_for_message(index, kWait).has_value());
  // Dropping the connection while the action waits for its answer fails the pending call.
  backend_.drop();
  const Result<FunctionOutcome> dropped = lost.get();
  ASSERT_FALSE(dropped.has_value());

  const std::vector<diagnostics::Captured> events = capture_.events();
  std::vector<const diagnostics::Captured*> failures;
  for (const diagnostics::Captured& event : events)
    if (event.record.message == "Convex call failed.") failures.push_back(&event);
  // Both client failures are logged in call order, with the same three fields as a function
  // failure and the returned error's message.
  ASSERT_EQ(failures.size(), 2u);
  const Result<FunctionOutcome>* results[] = {&refused, &dropped};
  const std::string_view endpoints[] = {"convex:users:", "convex:users:ensureMe"};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(failures[i]->level, diagnostics::Level::Warn);
    EXPECT_EQ(failures[i]->target, "tessarin::net");
    const auto& fields = failures[i]->record.fields;
    EXPECT_EQ(keys(fields), (std::vector<std::string>{"durationMs", "endpoint", "error"}));
    EXPECT_EQ(fields.at("endpoint"), endpoints[i]);
    EXPECT_EQ(fields.at("error").at("message"), results[i]->error().message());
  }
}

TEST_F(Call, OnceItsCallerStoppedWaitingACallSendsNothing) {
  std::stop_source stop;
  stop.request_stop();
  const runtime::StopScope scope(stop.get_token());

  // The stop was requested before any call, so every kind is refused at once with the same error.
  for (const CallKind kind : {CallKind::Query, CallKind::Mutation, CallKind::Action}) {
    const Result<FunctionOutcome> refused =
        execute(client(), kind, "workspaces:get", json::Value::object());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().chain(), "The backend call was abandoned.");
  }

  // Waiting for the first message gives the connection time to speak. Only Connect messages
  // appear, so no request left the client, and nothing is logged.
  ASSERT_TRUE(backend_.wait_for_message(0, kWait).has_value());
  for (const test::ReceivedMessage& message : backend_.messages())
    EXPECT_EQ(message.type, "Connect") << message.text;
  EXPECT_TRUE(capture_.events().empty());
}

TEST_F(Call, AQueryWhoseCallerStopsWaitingEndsItsSubscription) {
  // The unanswered reply keeps the query pending, so only the stop can end the call.
  backend_.script("workspaces:get", FunctionReply::unanswered());
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] {
    const runtime::StopScope scope(stop.get_token());
    return execute(client(), CallKind::Query, "workspaces:get", json::Value::object());
  });
  // The subscription is known to be registered before the stop is requested.
  ASSERT_EQ(query_set_change(1), "Add");

  stop.request_stop();
  ASSERT_EQ(waiting.wait_for(kWait), std::future_status::ready);
  const Result<FunctionOutcome> abandoned = waiting.get();

  ASSERT_FALSE(abandoned.has_value());
  EXPECT_EQ(abandoned.error().chain(), "The backend call was abandoned.");
  // Abandoning the query removes its subscription from the backend's query set.
  EXPECT_EQ(query_set_change(2), "Remove");
}

TEST(CallResult, DecodingReadsTheCallersRecord) {
  // A null result decodes into an empty optional.
  const Result<std::optional<Profile>> absent =
      decode_result<std::optional<Profile>>(Returned{nullptr}, "users:me");
  ASSERT_TRUE(absent.has_value()) << absent.error().chain();
  EXPECT_FALSE(absent->has_value());

  const Result<Profile> wrong = decode_result<Profile>(Returned{"text"}, "workspaces:get");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(),
            "Convex function workspaces:get returned an invalid value shape.");
  // The shape error keeps two linked errors beneath it.
  EXPECT_EQ(wrong.error().links().size(), 2u);

  // Decoding a Failed outcome reports the function failure instead of a shape error.
  EXPECT_EQ(decode_result<Profile>(Failed{"gone"}, "workspaces:get").error().chain(),
            "Convex function workspaces:get failed: gone");
}

TEST(CallResult, FirstLine) {
  // first_line cuts at the first \n and drops one \r just before it; a \r elsewhere stays, so
  // "first\r\r\nsecond" keeps "first\r".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"\nsecond", ""},
      {"one line", "one line"},
      {"ends in a return\r", "ends in a return\r"},
      {"first\r\nsecond", "first"},
      {"first\nsecond\r\n", "first"},
      {"first\r\r\nsecond", "first\r"},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(first_line(text), line) << text;
}

}  // namespace
}  // namespace tessarin::convex
