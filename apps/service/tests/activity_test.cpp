/*
 * Tests the activity event record and ActivityHistory, which folds events into one group per id,
 * orders groups by last activity, expires them by age and evicts finished ones beyond a cap.
 * Events are read from one JSON line in object or array form and written back with every key.
 * History tests fix the clock with clock::set_now_for_testing, so ages are measured from known
 * times. They compare recent() through describe.
 */
#include "activity.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clock.hpp"
#include "read_outcome.hpp"

namespace tessarin::activity {
namespace {

using enum ActivityPhase;

// Every test event is a tool call from Builder in thread t1 to peer Reviewer, with detail search
// and no error, so cases vary only id, phase, time and kind.
ActivityEvent event(std::string id, ActivityPhase phase, double at,
                    ActivityKind kind = ActivityKind::tool_call) {
  return ActivityEvent{
      std::move(id), at,          kind, phase, {"Builder", "t1"}, Endpoint{"Reviewer", {}},
      "search",      std::nullopt};
}

// "a:started@10,completed@20 b:failed@30", groups from the least recently active.
std::string describe(const std::vector<ActivityEvent>& events) {
  // group keeps the id of the previous event. A new id opens a space-separated group and the same
  // id adds a comma-separated phase, so describe relies on recent() keeping each group's events
  // together.
  std::string text;
  std::string group;
  for (const ActivityEvent& held : events) {
    const bool same_group = held.id == group;
    if (!same_group) text += fmt::format("{}{}:", text.empty() ? "" : " ", held.id);
    text += fmt::format("{}{}@{}", same_group ? "," : "", json::enum_name(held.phase), held.at);
    group = held.id;
  }
  return text;
}

class ActivityHistoryTest : public ::testing::Test {
 protected:
  // Fixture tests run at a fixed now of 1000. TearDown clears the override so later tests are
  // unaffected.
  void SetUp() override { clock::set_now_for_testing(1000); }
  void TearDown() override { clock::set_now_for_testing(std::nullopt); }

  ActivityHistory history_;
};

TEST(ActivityEvent, ReadsFromOneLine) {
  const std::string minimal =
      R"({"id":"a","at":1,"kind":"tool_call","phase":"started","actor":{"name":"X"},"detail":"d"})";
  // White space after the object is accepted; a trailing x is refused, as the next test shows.
  const Result<ActivityEvent> read = json::read_text<ActivityEvent>(minimal + " \t\r\n");
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(*read, (ActivityEvent{"a",
                                  1.0,
                                  ActivityKind::tool_call,
                                  started,
                                  {"X", std::nullopt},
                                  std::nullopt,
                                  "d",
                                  std::nullopt}));
  // Writing fills every optional key with null and writes at as 1.0.
  EXPECT_EQ(json::to_compact(json::write(*read)),
            R"({"id":"a","at":1.0,"kind":"tool_call","phase":"started",)"
            R"("actor":{"name":"X","threadId":null},"peer":null,"detail":"d","error":null})");

  // The array form is positional, and the kind may come as a single-key map such as
  // {"ping_answer":null}.
  const Result<ActivityEvent> tagged = json::read_text<ActivityEvent>(
      R"(["b",2.5,{"ping_answer":null},"failed",["X","t"],["Y",null],"ask","timeout"])");
  ASSERT_TRUE(tagged) << tagged.error().chain();
  EXPECT_EQ(tagged->kind, ActivityKind::ping_answer);
  EXPECT_EQ(tagged->peer, (Endpoint{"Y", std::nullopt}));
  EXPECT_EQ(tagged->error, "timeout");
}

TEST(ActivityEvent, RefusesWhatIsNoEvent) {
  const std::string head = R"({"id":"a","at":1,"kind":"tool_call","phase":"started",)";
  // Refusals cover trailing text, a repeated key, missing required keys, a string time, an unknown
  // kind, and array lengths other than 8 for ActivityEvent and 2 for Endpoint.
  const std::pair<std::string, std::string> cases[] = {
      {head + R"("actor":{"name":"X"},"detail":"d"}x)", "trailing characters at line 1 column 89"},
      {head + R"("actor":{"name":"X"},"detail":"d","id":"b"})", "duplicate field `id`"},
      {head + R"("actor":{"name":"X"}})", "missing field `detail`"},
      {head + R"("actor":{"threadId":"t"},"detail":"d"})", "missing field `name`"},
      {R"({"id":"a","at":"1"})", R"(invalid type: string "1", expected f64)"},
      {R"({"id":"a","at":1,"kind":"tool"})",
       "unknown variant `tool`, expected `tool_call` or `ping_answer`"},
      {R"(["a",1,"tool_call","started",["X",null],null,"d"])",
       "invalid length 7, expected struct ActivityEvent with 8 elements"},
      {R"(["a",1,"tool_call","started",["X"],null,"d",null])",
       "invalid length 1, expected struct Endpoint with 2 elements"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(test::read_outcome<ActivityEvent>(text), message) << text;
}

TEST_F(ActivityHistoryTest, FoldsTheEventsOfOneActivityIntoOneGroup) {
  struct Step {
    ActivityEvent event;
    bool placed;
  };
  struct Case {
    std::vector<Step> steps;
    std::string groups;
    bool live;
  };
  // placed false marks an event the history refused as stale. is_live is expected true only where
  // the group ends in a start with no later end.
  const Case cases[] = {
      {{{event("a", started, 10), true}, {event("a", completed, 20), true}},
       "a:started@10,completed@20",
       false},
      // A new start after a finished run restarts the activity; the same start again is stale.
      {{{event("a", started, 10), true},
        {event("a", completed, 20), true},
        {event("a", started, 25), true},
        {event("a", started, 25), false}},
       "a:started@25",
       true},
      // A start no later than the end replaces the old start; an older one is stale.
      {{{event("a", started, 10), true},
        {event("a", completed, 20), true},
        {event("a", started, 15), true},
        {event("a", started, 5), false}},
       "a:started@15,completed@20",
       false},
      {{{event("a", started, 10), true},
        {event("a", completed, 20), true},
        {event("a", failed, 30), true}},
       "a:started@10,completed@20,failed@30",
       false},
      // A completion that arrives first; its earlier start joins in front of it.
      {{{event("a", completed, 20), true}, {event("a", started, 10), true}},
       "a:started@10,completed@20",
       false},
      {{{event("a", completed, 20), true}, {event("a", started, 30), true}}, "a:started@30", true},
      // Groups are ordered by their latest event, even when an early start arrives late.
      {{{event("a", started, 10), true},
        {event("b", started, 20), true},
        {event("b", completed, 30), true},
        {event("a", completed, 50), true}},
       "b:started@20,completed@30 a:started@10,completed@50",
       false},
      // Of groups with equal times, the one touched last, even by a stale event, goes last.
      {{{event("a", completed, 10), true},
        {event("b", completed, 10), true},
        {event("a", completed, 5), false}},
       "b:completed@10 a:completed@10",
       false},
      {{}, "", false},
  };
  for (const Case& c : cases) {
    // A fresh history per case keeps groups from earlier cases out.
    ActivityHistory history;
    for (const Step& step : c.steps)
      EXPECT_EQ(history.record(step.event), step.placed) << c.groups << " at " << step.event.at;
    EXPECT_EQ(describe(history.recent()), c.groups);
    EXPECT_EQ(history.is_live(), c.live) << c.groups;
  }
}

TEST_F(ActivityHistoryTest, KeepsOnlyEventsWithAPeerAndDropsOthersWithoutPruning) {
  ASSERT_TRUE(history_.record(event("a", completed, 100)));
  ActivityEvent lonely = event("b", started, 200);
  lonely.peer.reset();

  // At this time every stored group is past its time to live. The refused event must not prune
  // them, so a is still there once the clock is back at 1000.
  clock::set_now_for_testing(1e9);  // everything stored has expired
  EXPECT_FALSE(history_.record(lonely));
  clock::set_now_for_testing(1000);
  EXPECT_EQ(describe(history_.recent()), "a:completed@100");
}

TEST_F(ActivityHistoryTest, GroupsExpireAfterTheirTimeToLive) {
  struct Case {
    ActivityEvent latest;
    double age;
    bool kept;
  };
  // Limits are inclusive: a completed tool call survives an age of 900000 but not 900001, and a
  // started one gets no longer. A started ping answer lasts to 3600000, while a completed one gets
  // only the shorter limit. A negative age, an event from the future, keeps the group.
  const Case cases[] = {
      {event("a", completed, 0), 900000, true},
      {event("a", completed, 0), 900001, false},
      {event("a", started, 0), 900001, false},
      {event("a", started, 0, ActivityKind::ping_answer), 3600000, true},
      {event("a", started, 0, ActivityKind::ping_answer), 3600001, false},
      {event("a", completed, 0, ActivityKind::ping_answer), 900001, false},
      {event("a", completed, 5000), -1, true},  // from the future
  };
  for (const Case& c : cases) {
    ActivityHistory history;
    // The clock is set to the event's time before recording, so the event is fresh when stored;
    // then it moves on by the age.
    clock::set_now_for_testing(c.latest.at);
    ASSERT_TRUE(history.record(c.latest));
    clock::set_now_for_testing(c.latest.at + c.age);
    EXPECT_EQ(history.recent().size(), c.kept ? 1u : 0u) << c.age;
  }
}

TEST_F(ActivityHistoryTest, EvictsTheLeastRecentlyActiveFinishedGroupsBeyondTwenty) {
  struct Case {
    std::size_t groups;
    std::size_t in_progress_at_front;
    std::size_t remaining;
    std::string first_remaining;
  };
  // 21 finished groups lose the oldest, g0. 25 in-progress groups are all kept, since only
  // finished groups are evicted. With g0 and g1 in progress and g2 to g21 finished, 22 groups drop
  // to 20: the two oldest finished groups, g2 and g3, go and the list runs g0, g1, g4.
  const Case cases[] = {
      {21, 0, 20, "g1"},
      {25, 25, 25, "g0"},
      {22, 2, 20, "g0"},
  };
  for (const Case& c : cases) {
    ActivityHistory history;
    for (std::size_t i = 0; i < c.groups; ++i) {
      const ActivityPhase phase = i < c.in_progress_at_front ? started : completed;
      // Times rise with i, so g0 is the least recently active. The result of record is ignored,
      // since placement is not under test here.
      history.record(event(fmt::format("g{}", i), phase, static_cast<double>(i)));
    }
    const std::vector<ActivityEvent> events = history.recent();
    ASSERT_EQ(events.size(), c.remaining) << c.groups;
    EXPECT_EQ(events.front().id, c.first_remaining);
    if (c.in_progress_at_front == 2) {
      EXPECT_EQ(events[2].id, "g4");  // g2 and g3 went
    }
  }
}

}  // namespace
}  // namespace tessarin::activity
