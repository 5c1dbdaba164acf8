#include "tray/animator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tray/tray_support.hpp"

namespace tessarin::desktop::tray {
namespace {

using namespace std::chrono_literals;

// The frames the tray "main" was asked to show, in order.
std::vector<std::size_t> frames_shown(const test::FakeShell& fake) {
  constexpr std::string_view kPrefix = "tray main set_frame ";
  std::vector<std::size_t> frames;
  for (const std::string& call : fake.calls())
    if (call.starts_with(kPrefix)) frames.push_back(std::stoul(call.substr(kPrefix.size())));
  return frames;
}

TEST(Animator, PlaysTheBusyCycleWhileBusyAndReturnsToTheIdleFrame) {
  test::FakeShell fake;
  ASSERT_TRUE(fake.start({}));
  fake.on_main([&] { EXPECT_TRUE(fake.create_tray(test::bare_tray("main"))); });
  const auto state = std::make_shared<TrayState>(fake);

  // A cycle and three frames more, then the agents stop.
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::duration> sleeps;
  Sleeper sleeper = [&](std::chrono::steady_clock::duration duration, std::stop_token) {
    const std::lock_guard lock(mutex);
    sleeps.push_back(duration);
    if (sleeps.size() == kCycleFrames + 3) state->set_busy(false);
    return true;
  };
  runtime::Task<void> animator = spawn_animator(state, sleeper);
  state->set_icon_shown(true);
  state->set_busy(true);
  ASSERT_TRUE(test::wait_until([&] {
    const std::vector<std::size_t> frames = frames_shown(fake);
    return !frames.empty() && frames.back() == kIdleFrame;
  }));

  std::vector<std::size_t> expected = {1, 2, 3, 4, 5, 6, 7, 8};
  expected.insert(expected.end(), 14, 9);  // frames 8 and 9 both show busy image 1
  expected.insert(expected.end(), {1, 2, 3, kIdleFrame});
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(sleeps, std::vector<std::chrono::steady_clock::duration>(kCycleFrames + 3, 125ms));
  }

  // Idle, it waits to be woken; closing the link ends it. The fall of `busy` woke it once
  // more, which may show the idle frame again.
  state->link().close();
  ASSERT_TRUE(animator.wait_for(5s).has_value());
  fake.drain();
  std::vector<std::size_t> frames = frames_shown(fake);
  if (frames.size() == expected.size() + 1 && frames.back() == kIdleFrame) frames.pop_back();
  EXPECT_EQ(frames, expected);
}

TEST(Animator, DrawsNoFrameWhileNoTrayHostShowsTheIcon) {
  test::FakeShell fake;
  ASSERT_TRUE(fake.start({}));
  fake.on_main([&] { EXPECT_TRUE(fake.create_tray(test::bare_tray("main"))); });
  const auto state = std::make_shared<TrayState>(fake);
  std::atomic<std::size_t> sleeps = 0;
  Sleeper sleeper = [&](std::chrono::steady_clock::duration, std::stop_token) {
    const std::size_t slept = ++sleeps;
    if (slept == 3) state->set_icon_shown(false);  // the panel goes away mid-cycle
    if (slept == 5) state->set_busy(false);
    return true;
  };
  runtime::Task<void> animator = spawn_animator(state, sleeper);
  // Settles long enough for a frame to be posted if the animator drew one.
  const auto settled_frames = [&] {
    std::this_thread::sleep_for(100ms);
    fake.drain();
    return frames_shown(fake);
  };

  state->set_busy(true);
  EXPECT_TRUE(settled_frames().empty()) << "busy, but no host shows the icon";
  EXPECT_EQ(sleeps, 0u);

  state->set_icon_shown(true);
  ASSERT_TRUE(test::wait_until([&] { return sleeps == 3; }));
  EXPECT_EQ(settled_frames(), (std::vector<std::size_t>{1, 2, 3}))
      << "the animation stops with the host, leaving the icon as it was";
  EXPECT_EQ(sleeps, 3u);

  // A host shows the icon again: the animation starts over, then idles with the agents.
  state->set_icon_shown(true);
  ASSERT_TRUE(test::wait_until([&] {
    const std::vector<std::size_t> frames = frames_shown(fake);
    return !frames.empty() && frames.back() == kIdleFrame;
  }));
  // The fall of `busy` woke the animator once more, which shows the idle frame again.
  EXPECT_EQ(settled_frames(), (std::vector<std::size_t>{1, 2, 3, 1, 2, kIdleFrame, kIdleFrame}));
  state->link().close();
  ASSERT_TRUE(animator.wait_for(5s).has_value());
}

TEST(Animator, AWakeGivenWhileNobodyWaitsIsKeptOnceAndClosingEndsAWait) {
  WakeSignal wake;
  wake.notify();
  wake.notify();
  std::stop_source stop;
  EXPECT_TRUE(wake.wait(stop.get_token())) << "the stored permit ends the wait at once";
  std::jthread closer([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(wake.wait(stop.get_token())) << "two notifies count as one";
}

TEST(Animator, BusyWakesTheAnimatorOnlyWhenItChanges) {
  test::FakeShell fake;
  const auto state = std::make_shared<TrayState>(fake);
  state->set_busy(false);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(state->wait_for_wake(stop.get_token())) << "no change, no wake";
  state->set_busy(true);
  EXPECT_TRUE(state->wait_for_wake(stop.get_token()));
}

}  // namespace
}  // namespace tessarin::desktop::tray
