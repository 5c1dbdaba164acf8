/*
 * Checks the millisecond clock: conversion keeps sub-millisecond fractions and clamps times before
 * the epoch to 0, and a pinned time is returned until the pin is cleared.
 */
#include <gtest/gtest.h>

#include "clock.hpp"

namespace tessarin {
namespace {
using namespace std::chrono;

TEST(Clock, MillisecondsKeepTheFractionAndStopAtTheEpoch) {
  const system_clock::time_point epoch{};
  EXPECT_EQ(clock::millis_since_epoch(epoch + seconds(2) + nanoseconds(1'500'000)), 2001.5);
  EXPECT_EQ(clock::millis_since_epoch(epoch - seconds(1)), 0.0);
  EXPECT_EQ(clock::millis_since_epoch(epoch), 0.0);
}

TEST(Clock, NowCanBePinnedForTests) {
  clock::set_now_for_testing(1234.5);
  EXPECT_EQ(clock::now_millis(), 1234.5);
  clock::set_now_for_testing(std::nullopt);
  const double now = clock::now_millis();
  EXPECT_GT(now, 1.7e12);
}

}  // namespace
}  // namespace tessarin
