/*
 * Tests ActivityState with the test clock frozen at kNow. The first test covers which events the
 * recent history keeps and shows that reading alone expires an old group. The second checks that
 * concurrent record and recent calls lose no event. Every event comes from started: a tool-call
 * start with a default peer.
 */
#include "activity/activity_state.hpp"

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clock.hpp"

namespace tessarin::desktop::activity {
namespace {

using tessarin::activity::ActivityEvent;
using tessarin::activity::ActivityKind;
using tessarin::activity::ActivityPhase;
using tessarin::activity::Endpoint;

// The frozen clock value, in the same millisecond unit as kGroupLifetimeMillis, which the first
// test adds to it.
constexpr double kNow = 1'000'000;

ActivityEvent started(std::string id, std::optional<Endpoint> peer = Endpoint{"helper", "h1"}) {
  return {std::move(id),
          kNow,
          ActivityKind::tool_call,
          ActivityPhase::started,
          {"tester", "s1"},
          std::move(peer),
          "ping_agent",
          std::nullopt};
}

class ActivityStateTest : public ::testing::Test {
 protected:
  // TearDown restores the real clock so the frozen time does not leak into other tests.
  void SetUp() override { clock::set_now_for_testing(kNow); }
  void TearDown() override { clock::set_now_for_testing(std::nullopt); }

  ActivityState state_;
};

TEST_F(ActivityStateTest, KeepsWhatTheHistoryKeepsUntilItExpires) {
  EXPECT_TRUE(state_.recent().empty());
  state_.record(started("alone", std::nullopt));
  EXPECT_TRUE(state_.recent().empty()) << "an event without a peer is not kept";

  state_.record(started("a"));
  EXPECT_EQ(state_.recent(), std::vector<ActivityEvent>{started("a")});
  // Nothing recorded since: reading alone lets the expired group go.
  clock::set_now_for_testing(kNow + tessarin::activity::kGroupLifetimeMillis + 1);
  // One millisecond past the group's lifetime is enough for recent() alone to drop it.
  EXPECT_TRUE(state_.recent().empty());
}

// Four writers record 100 distinct ids each, 400 started groups in all, while a reader snapshots
// concurrently.
TEST_F(ActivityStateTest, RecordsFromSeveralThreadsWhileTheSnapshotReads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::vector<std::jthread> writers;
  for (int thread = 0; thread < kThreads; ++thread)
    writers.emplace_back([this, thread] {
      for (int i = 0; i < kEach; ++i) state_.record(started(fmt::format("{}-{}", thread, i)));
    });
  std::jthread reader([this] {
    for (int i = 0; i < kEach; ++i) (void)state_.recent();
  });
  // Clearing the jthreads joins every writer before the final count.
  writers.clear();
  reader.join();
  // Groups in progress are never evicted.
  EXPECT_EQ(state_.recent().size(), std::size_t{kThreads * kEach});
}

}  // namespace
}  // namespace tessarin::desktop::activity
