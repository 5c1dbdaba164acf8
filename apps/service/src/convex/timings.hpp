#pragma once

// Every period and limit of the backend connection, so that tests can shorten them.

#include <chrono>

namespace tessarin::convex {

struct Timings {
  std::chrono::milliseconds silence_check_every{std::chrono::seconds(5)};
  // A server silent for longer than this is taken for gone.
  std::chrono::milliseconds silence_limit{std::chrono::seconds(30)};
  // Bounds the name lookup, the TCP connect and each handshake.
  std::chrono::milliseconds connect_limit{std::chrono::seconds(30)};
  // The reconnection delay after the first failure is below this; it doubles per failure.
  std::chrono::milliseconds backoff_base{100};
  std::chrono::milliseconds backoff_cap{std::chrono::seconds(15)};
};

}  // namespace tessarin::convex
