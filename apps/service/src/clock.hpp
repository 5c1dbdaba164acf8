#pragma once

#include <chrono>
#include <optional>

namespace tessarin::clock {

// Wall-clock milliseconds since the Unix epoch, with the fraction below a millisecond.
[[nodiscard]] double now_millis();
// The same for a given instant; 0 for an instant before the epoch.
[[nodiscard]] double millis_since_epoch(std::chrono::system_clock::time_point instant);

// Tests pin the clock; nothing pins it in production.
void set_now_for_testing(std::optional<double> millis);

}  // namespace tessarin::clock
