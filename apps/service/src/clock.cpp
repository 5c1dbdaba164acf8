/*
 * Wall-clock milliseconds as a double, with one process-wide pinned value that, while set,
 * replaces the system clock for every reader.
 */
#include "clock.hpp"

#include <atomic>
#include <cmath>

namespace tessarin::clock {
namespace {

// NaN means "not pinned", so reading the override is one relaxed load.
std::atomic<double> pinned_millis{std::nan("")};

}  // namespace

double millis_since_epoch(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(instant.time_since_epoch());
  if (since_epoch.count() < 0) return 0;
  // Whole seconds and the nanosecond remainder go to double separately, so the fraction keeps its
  // precision: 1.5 s gives 1 + 0.5, so 1500 ms.
  const auto whole_seconds = duration_cast<seconds>(since_epoch);
  const auto nanos = (since_epoch - whole_seconds).count();
  return (static_cast<double>(whole_seconds.count()) + static_cast<double>(nanos) / 1e9) * 1000.0;
}

double now_millis() {
  const double pinned = pinned_millis.load(std::memory_order_relaxed);
  if (!std::isnan(pinned)) return pinned;
  return millis_since_epoch(std::chrono::system_clock::now());
}

void set_now_for_testing(std::optional<double> millis) {
  pinned_millis.store(millis.value_or(std::nan("")), std::memory_order_relaxed);
}

}  // namespace tessarin::clock
