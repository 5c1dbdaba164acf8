/*
 * Converts durations to whole milliseconds for logging, clamping negative ones to zero.
 */
#include "diagnostics/elapsed.hpp"

namespace tessarin::diagnostics {

std::uint64_t whole_millis(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) return 0;
  // `duration_cast` truncates toward zero, so 1,999,999 ns gives 1 ms.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return whole_millis(std::chrono::steady_clock::now() - start);
}

}  // namespace tessarin::diagnostics
