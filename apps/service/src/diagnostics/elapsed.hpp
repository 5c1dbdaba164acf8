#pragma once

#include <chrono>
#include <cstdint>

namespace tessarin::diagnostics {

// Whole milliseconds in `elapsed`, truncated; nothing below zero.
[[nodiscard]] std::uint64_t whole_millis(std::chrono::nanoseconds elapsed);

// Whole milliseconds since `start`, for the `duration_ms` field of timed requests.
[[nodiscard]] std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace tessarin::diagnostics
