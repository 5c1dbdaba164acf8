/*
 * Checks that whole_millis truncates a duration to whole milliseconds and clamps negative
 * durations to zero, and that elapsed_ms measures from a steady-clock start point up to now.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "diagnostics/elapsed.hpp"

namespace tessarin::diagnostics {
namespace {

using namespace std::chrono_literals;

TEST(Elapsed, WholeMillisecondsTruncated) {
  // For example, 2s plus 999,999ns is 2000.999999ms, which truncates to 2000.
  const std::pair<std::chrono::nanoseconds, std::uint64_t> cases[] = {
      {2s + 999'999ns, 2000},
      {2s + 1'000'000ns, 2001},
      {999'999ns, 0},
      {-5ms, 0},
  };
  for (const auto& [elapsed, millis] : cases) EXPECT_EQ(whole_millis(elapsed), millis);
  EXPECT_LT(elapsed_ms(std::chrono::steady_clock::now()), 1000u);
  EXPECT_GE(elapsed_ms(std::chrono::steady_clock::now() - 3s), 3000u);
}

}  // namespace
}  // namespace tessarin::diagnostics
