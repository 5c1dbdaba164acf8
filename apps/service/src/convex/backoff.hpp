#pragma once

// The delay before reconnecting after a failed connection: exponential in the failures in a
// row, capped, and spread by a random fraction so that clients do not return in step.

#include <chrono>
#include <cstdint>
#include <functional>

#include "convex/timings.hpp"

namespace tessarin::convex {

// A uniformly random 32-bit number per call.
using RandomSource = std::function<std::uint32_t()>;

// `failures` counts the failures before this one. The delay is min(base × 2^failures, cap)
// scaled by the fraction made from the top 24 bits of `random`, so it lies in [0, cap).
[[nodiscard]] std::chrono::nanoseconds backoff_delay(std::uint32_t failures, const Timings& timings,
                                                     std::uint32_t random);

// A source seeded from the system's entropy.
[[nodiscard]] RandomSource system_random_source();

}  // namespace tessarin::convex
