/*
 * Pins the JSON forms of the agent, agent runtime and ping views and of the agent page. It checks
 * what reading accepts or refuses, with the exact error text. It also checks that writing puts
 * every key back in a fixed order, with absent optionals as null and numbers as floats. Round
 * trips check that write followed by read gives an equal value.
 */
#include <gtest/gtest.h>

#include <string>

#include "convex/agent_views.hpp"
#include "json.hpp"
#include "local_api/model.hpp"
#include "read_outcome.hpp"

namespace tessarin {
namespace {
using convex::AgentRuntimeView;
using convex::AgentView;
using convex::PingView;
using local_api::model::AgentPage;

// Keys out of order, no description or runtime, and an extra mood key that the read ignores.
const std::string kBareAgent =
    R"({"createdAt":1700000000000,"name":"Ada","workspaceId":"w1","id":"a1","mood":"calm"})";

// Written in the view's own key order with float times, so writing the read runtime reproduces
// this text exactly. A null embeddingStatus and an empty currentWork both read.
const std::string kRuntime =
    R"({"threadId":"t1","cwd":"/src","currentWork":"","embeddingStatus":null,)"
    R"("embeddingError":"quota","status":"working","lastSeenAt":1.5,"lastActiveAt":2.0})";

// Only the ten required ping keys; the seven optional ones are missing.
const std::string kBarePing =
    R"({"id":"p1","kind":"ask","senderAgentId":"a1","senderName":"Ada","recipientAgentId":"a2",)"
    R"("recipientName":"Bo","message":"hi","status":"unknown","deliveryStatus":"pending",)"
    R"("createdAt":5})";

template <class T>
T read_ok(const std::string& text) {
  const Result<T> result = json::read_text<T>(text);
  // A failed read is recorded as a nonfatal failure and a default T is returned, so the test can
  // go on comparing.
  EXPECT_TRUE(result) << text << ": " << (result ? "" : result.error().chain());
  return result ? *result : T{};
}

TEST(AgentView, MissingOptionalsAreWrittenAsNullInTheirPlace) {
  const Result<AgentView> agent = json::read_text<AgentView>(kBareAgent);
  ASSERT_TRUE(agent) << agent.error().chain();
  EXPECT_EQ(agent->description, std::nullopt);
  EXPECT_EQ(agent->runtime, std::nullopt);
  // createdAt comes back as 1700000000000.0, and mood is gone.
  EXPECT_EQ(json::to_compact(json::write(*agent)),
            R"({"id":"a1","workspaceId":"w1","name":"Ada","description":null,)"
            R"("createdAt":1700000000000.0,"runtime":null})");

  // An explicit null runtime with no description reads the same as the bare agent.
  const std::string with_null_runtime = R"({"id":"a1","workspaceId":"w1","name":"Ada",)"
                                        R"("createdAt":1700000000000.0,"runtime":null})";
  EXPECT_EQ(read_ok<AgentView>(with_null_runtime), *agent);
}

TEST(AgentView, RuntimeRoundTrips) {
  const std::string text = R"({"id":"a1","workspaceId":"w1","name":"Ada","description":"d",)"
                           R"("createdAt":3.25,"runtime":)" +
                           kRuntime + "}";
  const Result<AgentView> agent = json::read_text<AgentView>(text);
  ASSERT_TRUE(agent) << agent.error().chain();
  ASSERT_TRUE(agent->runtime);
  EXPECT_EQ(agent->runtime->embedding_error, "quota");
  // createdAt 3.25 and the runtime times are already floats in written order, so the text round
  // trips exactly.
  EXPECT_EQ(json::to_compact(json::write(*agent)), text);
}

TEST(AgentView, Refusals) {
  // The array form holds exactly six elements. runtime must be an object or null, and the object
  // needs a threadId.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"a1","workspaceId":"w1","name":"Ada"})", "missing field `createdAt`"},
      {R"({"id":"a1","workspaceId":"w1","name":"Ada","createdAt":"1"})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"id":"a1","id":"a2","workspaceId":"w1","name":"Ada","createdAt":1})",
       "duplicate field `id`"},
      {R"(["a1","w1","Ada",null,1])",
       "invalid length 5, expected struct AgentView with 6 elements"},
      {R"(["a1","w1","Ada",null,1,null,null])",
       "invalid length 7, expected fewer elements in array"},
      {R"({"id":"a1","workspaceId":"w1","name":"Ada","createdAt":1,"runtime":"idle"})",
       R"(invalid type: string "idle", expected struct AgentRuntimeView)"},
      {R"({"id":"a1","workspaceId":"w1","name":"Ada","createdAt":1,"runtime":{"cwd":"/"}})",
       "missing field `threadId`"},
      {R"(true)", "invalid type: boolean `true`, expected struct AgentView"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(test::read_outcome<AgentView>(text), message) << text;
  // AgentRuntimeView's array form needs eight elements.
  EXPECT_EQ(test::read_outcome<AgentRuntimeView>(R"(["t","/","",null,null,"idle",1])"),
            "invalid length 7, expected struct AgentRuntimeView with 8 elements");
}

TEST(PingView, SevenOptionalKeysAreWrittenAsNull) {
  const Result<PingView> ping = json::read_text<PingView>(kBarePing);
  ASSERT_TRUE(ping) << ping.error().chain();
  EXPECT_EQ(json::to_compact(json::write(*ping)),
            R"({"id":"p1","kind":"ask","senderAgentId":"a1","senderName":"Ada",)"
            R"("recipientAgentId":"a2","recipientName":"Bo","message":"hi","status":"unknown",)"
            R"("deliveryStatus":"pending","createdAt":5.0,"deliveredAt":null,"response":null,)"
            R"("responseThreadId":null,"respondedAt":null,"error":null,"acknowledgedAt":null,)"
            R"("senderAcknowledgedAt":null})");

  // Array form: kind is the single-key map {"ping":null}, and the null in fifteenth place is the
  // error.
  const std::string full =
      R"(["p1",{"ping":null},"a1","Ada","a2","Bo","hi","answered","delivered",5.0,6.0,"ok",)"
      R"("t9",7.0,null,8.5,9.0])";
  const Result<PingView> from_array = json::read_text<PingView>(full);
  ASSERT_TRUE(from_array) << from_array.error().chain();
  EXPECT_EQ(from_array->kind, runtime::PingKind::ping);
  EXPECT_EQ(from_array->sender_acknowledged_at, 9.0);
  // Writing and then reading back gives an equal value.
  EXPECT_EQ(read_ok<PingView>(json::to_compact(json::write(*from_array))), *from_array);
}

TEST(PingView, Refusals) {
  std::string without_delivery = kBarePing;
  // 27 is the length of the removed text with its trailing comma, which keeps the JSON valid.
  without_delivery.replace(without_delivery.find(R"("deliveryStatus":"pending",)"), 27, "");
  EXPECT_EQ(test::read_outcome<PingView>(without_delivery), "missing field `deliveryStatus`");

  std::string shouted = kBarePing;
  // 5 is the length of "ask" with its quotes; variant names match by exact case.
  shouted.replace(shouted.find(R"("ask")"), 5, R"("ASK")");
  EXPECT_EQ(test::read_outcome<PingView>(shouted),
            "unknown variant `ASK`, expected `ask` or `ping`");

  std::string two_kinds = kBarePing;
  // A kind map with two keys is refused; only one variant key is allowed.
  two_kinds.replace(two_kinds.find(R"("ask")"), 5, R"({"ask":null,"ping":null})");
  EXPECT_EQ(test::read_outcome<PingView>(two_kinds),
            "invalid value: map, expected map with a single key");

  EXPECT_EQ(test::read_outcome<PingView>(R"(["p1","ask"])"),
            "invalid length 2, expected struct PingView with 17 elements");
}

TEST(AgentPage, ObjectAndArrayForms) {
  const std::string agents = "[" + kBareAgent + "]";
  // In object form the cursor may be absent and reads as empty. In array form both elements are
  // required, the cursor as null or a string.
  const AgentPage page = read_ok<AgentPage>(R"({"agents":)" + agents + "}");
  ASSERT_EQ(page.agents.size(), 1u);
  EXPECT_EQ(page.agents[0].name, "Ada");
  EXPECT_EQ(page.cursor, std::nullopt);

  EXPECT_EQ(read_ok<AgentPage>("[" + agents + ",null]"), page);
  EXPECT_EQ(read_ok<AgentPage>("[" + agents + R"(,"c2"])"), (AgentPage{page.agents, "c2"}));
  EXPECT_EQ(read_ok<AgentPage>(R"({"agents":[],"cursor":"c"})"), (AgentPage{{}, "c"}));

  EXPECT_EQ(test::read_outcome<AgentPage>(R"({"cursor":"c"})"), "missing field `agents`");
  EXPECT_EQ(test::read_outcome<AgentPage>(R"({"agents":[{"id":"a1"}]})"),
            "missing field `workspaceId`");
  EXPECT_EQ(test::read_outcome<AgentPage>("[" + agents + "]"),
            "invalid length 1, expected struct AgentPage with 2 elements");
  EXPECT_EQ(test::read_outcome<AgentPage>(R"({"agents":{}})"),
            "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace tessarin
