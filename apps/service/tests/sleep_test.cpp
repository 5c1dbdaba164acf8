/*
 * Tests runtime::sleep_for with a stop token. It returns true after the full duration when no stop
 * comes. It returns false soon after a stop is requested, whether the request comes during the
 * call or before it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "runtime/sleep.hpp"

namespace tessarin::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Sleep, SleepsTheWholeDurationWithoutStop) {
  std::stop_source source;
  const auto start = Clock::now();
  EXPECT_TRUE(sleep_for(30ms, source.get_token()));
  EXPECT_GE(Clock::now() - start, 30ms);
}

TEST(Sleep, StopWakesItAtOnce) {
  std::stop_source source;
  // std::jthread joins when it goes out of scope, so the stopper thread has finished before the
  // test returns.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  const auto start = Clock::now();
  EXPECT_FALSE(sleep_for(60s, source.get_token()));
  // Ten seconds is far below the 60-second request, so passing shows the stop ended the wait
  // early.
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST(Sleep, AnEarlierStopMeansNoSleep) {
  std::stop_source source;
  source.request_stop();
  const auto start = Clock::now();
  EXPECT_FALSE(sleep_for(60s, source.get_token()));
  EXPECT_LT(Clock::now() - start, 10s);
}

}  // namespace
}  // namespace tessarin::runtime
