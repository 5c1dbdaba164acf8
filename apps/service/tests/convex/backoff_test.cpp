/*
 * Checks backoff_delay against fixed random inputs. The delay doubles from a base with each
 * failure, is capped, and is scaled by a fraction taken from the random value's top 24 bits.
 */
#include "convex/backoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace tessarin::convex {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kHighest = std::numeric_limits<std::uint32_t>::max();

struct DelayCase {
  std::uint32_t failures;
  std::uint32_t random;
  std::chrono::nanoseconds expected;
};

class BackoffDelayTest : public testing::TestWithParam<DelayCase> {};

TEST_P(BackoffDelayTest, IsTheCappedDoublingScaledByTheRandomFraction) {
  EXPECT_EQ(backoff_delay(GetParam().failures, Timings{}, GetParam().random), GetParam().expected);
}

// The largest fraction is 1 − 2^−24, so the top of each range is just below its limit.
constexpr std::chrono::nanoseconds just_below(std::chrono::nanoseconds limit) {
  // (limit + 2^24 − 1) / 2^24 is limit / 2^24 rounded up; for 100 ms that is 6 ns, giving 99 999
  // 994 ns.
  return limit - (limit + std::chrono::nanoseconds((1 << 24) - 1)) / (1 << 24);
}

// With default timings the base is 100 ms and 0x80000000 gives a fraction of 0.5, so no failures
// give 50 ms, and seven failures give 12.8 s × 0.5 = 6.4 s.
INSTANTIATE_TEST_SUITE_P(
    Ranges, BackoffDelayTest,
    testing::Values(DelayCase{0, 0, 0ns},
                    DelayCase{0, 0xFF, 0ns},  // the low 8 bits do not count
                    DelayCase{0, 0x80000000, 50ms},
                    DelayCase{0, kHighest, just_below(100ms)},
                    DelayCase{1, kHighest, just_below(200ms)},
                    DelayCase{7, 0x80000000, 6400ms},
                    DelayCase{8, 0x80000000, 7500ms},  // 25.6 s, capped at 15 s
                    DelayCase{8, kHighest, just_below(15s)},
                    DelayCase{32, kHighest, just_below(15s)},
                    DelayCase{kHighest, kHighest, just_below(15s)}));

TEST(BackoffDelayTest, AnOverflowingBaseTakesTheCap) {
  // A one-year base doubled 40 times overflows; the cap still applies, giving half of 15 s.
  const Timings timings{.backoff_base = std::chrono::hours(24 * 365), .backoff_cap = 15s};
  EXPECT_EQ(backoff_delay(40, timings, 0x80000000), 7500ms);
}

}  // namespace
}  // namespace tessarin::convex
