#pragma once

#include <chrono>
#include <stop_token>

namespace tessarin::runtime {

// Sleeps for `duration` unless stop is requested first, which wakes it at once. True when it
// slept the whole time, false when stop was requested (before or during the sleep).
bool sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop);

}  // namespace tessarin::runtime
