/*
 * Computes the jittered reconnect delay and supplies the random numbers it scales by;
 * backoff_delay keeps no state, so callers draw a number and pass it in.
 */
#include "convex/backoff.hpp"

#include <algorithm>
#include <memory>
#include <random>

namespace tessarin::convex {

std::chrono::nanoseconds backoff_delay(std::uint32_t failures, const Timings& timings,
                                       std::uint32_t random) {
  const std::int64_t cap = std::chrono::nanoseconds(timings.backoff_cap).count();
  // From 32 failures on, the factor stays at 2^32 − 1; a base that overflows 64 bits becomes the
  // cap.
  const std::int64_t factor = failures >= 32 ? std::int64_t{4294967295} : std::int64_t{1} << failures;
  std::int64_t base = 0;
  if (__builtin_mul_overflow(std::chrono::nanoseconds(timings.backoff_base).count(), factor, &base))
    base = cap;
  // (limit × fraction) >> 24, split so that no product leaves 64 bits for any limit.
  const std::int64_t limit = std::min(base, cap);
  const auto fraction = static_cast<std::int64_t>(random >> 8);
  // A random of 0xFFFFFFFF gives a fraction of 2^24 − 1, just under the whole limit.
  return std::chrono::nanoseconds((limit >> 24) * fraction + (((limit & 0xFFFFFF) * fraction) >> 24));
}

RandomSource system_random_source() {
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine] { return static_cast<std::uint32_t>((*engine)()); };
}

}  // namespace tessarin::convex
