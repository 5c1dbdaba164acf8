/*
 * Checks that the times the daemon's tool calls report are written in UTC with a Z suffix even
 * when local time is nine hours ahead. The fixture sets TZ, pins the clock before each call and
 * parses each result's first content text as JSON. The test carries one question through
 * list_agents, ask_agent, read_inbox, answer_ping and read_answer.
 */
#include "daemon/tool_calls.hpp"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "clock.hpp"
#include "support/env_guard.hpp"

namespace tessarin {
namespace {

namespace tool_calls = cli::daemon::tool_calls;
using cli::daemon::State;
using cli::daemon::agents::SessionInfo;

// 2023-11-14T22:13:20Z, 07:13:20 the next day in Tokyo.
constexpr double kInstant = 1'700'000'000'000;

// Re-reads TZ on the way out, once the guard declared after it has put TZ back.
struct TimeZoneReset {
  ~TimeZoneReset() { ::tzset(); }
};

// The tool output's times, with local time nine hours ahead of UTC.
class ToolCallTimes : public testing::Test {
 protected:
  // tzset makes the C library read the TZ value that zone_ has already set, since members are
  // built before the constructor body runs.
  ToolCallTimes() { ::tzset(); }
  // Clears the pinned clock so that it does not carry over into other tests.
  ~ToolCallTimes() override { clock::set_now_for_testing(std::nullopt); }

  json::Value call(const SessionInfo& caller, std::string_view tool, json::Value arguments,
                   double now) {
    // Each call runs at the given instant, in milliseconds, so every time stamp it writes is known
    // in advance.
    clock::set_now_for_testing(now);
    const auto result = tool_calls::call(state_, caller, tool, std::move(arguments));
    EXPECT_FALSE(result.is_error) << result.content[0].text;
    // A result that is not strict JSON becomes a default Value instead of stopping the test here.
    return json::parse_strict(result.content[0].text).value_or(json::Value());
  }

  const TimeZoneReset reset_;
  // A POSIX zone rule, which needs no zone files.
  const test::EnvGuard zone_{"TZ", "JST-9"};
  State state_;
};

TEST_F(ToolCallTimes, AreUtcWhateverTheLocalTimeZone) {
  // kInstant is in milliseconds, so dividing by 1000 gives 1'700'000'000 seconds. That is 22:13:20
  // UTC, which JST-9 shows as 07:13:20.
  const std::time_t instant = static_cast<std::time_t>(kInstant / 1000);
  std::tm local{};
  ASSERT_TRUE(::localtime_r(&instant, &local));
  ASSERT_EQ(local.tm_hour, 7) << "the zone did not take effect";

  const SessionInfo alice{"s-alice", "claude-code", std::nullopt, "/home/me/alpha"};
  const SessionInfo bob{"s-bob", "codex", std::nullopt, "/home/me/beta"};
  (void)call(bob, "list_agents", json::Value::object(), kInstant);

  // Listed one second later, the first agent's last activity is Bob's call at kInstant: 22:13:20Z,
  // not the local 07:13:20.
  const json::Value listed = call(alice, "list_agents", json::Value::object(), kInstant + 1'000);
  EXPECT_EQ(listed["agents"][0]["lastActiveAt"], "2023-11-14T22:13:20Z") << listed.dump();

  const json::Value asked =
      call(alice, "ask_agent", {{"agent", "s-bob"}, {"question", "Green?"}}, kInstant + 61'000);
  const json::Value inbox = call(bob, "read_inbox", json::Value::object(), kInstant + 62'000);
  // The question was sent at kInstant + 61 s, and 22:13:20 plus 61 seconds is 22:14:21Z.
  EXPECT_EQ(inbox["messages"][0]["sentAt"], "2023-11-14T22:14:21Z") << inbox.dump();

  (void)call(bob, "answer_ping", {{"pingId", asked["pingId"]}, {"answer", "Yes."}},
             kInstant + 3'600'000);
  const json::Value answer =
      call(alice, "read_answer", {{"pingId", asked["pingId"]}}, kInstant + 3'601'000);
  // The answer came at kInstant + 3'600'000 ms, one hour on: 23:13:20Z, while local time would
  // read 08:13:20 the next day.
  EXPECT_EQ(answer["answeredAt"], "2023-11-14T23:13:20Z") << answer.dump();
}

}  // namespace
}  // namespace tessarin
