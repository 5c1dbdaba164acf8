#pragma once

#include <cstdint>

#include "json.hpp"

namespace tessarin::limits {

// The size limits of the local API, shared with the daemon's side.
struct WireLimits {
  std::uint64_t frame_bytes = 0;         // the largest unary reply and the longest stream line
  std::uint64_t shared_value_bytes = 0;  // the daemon's; read here, not used

  bool operator==(const WireLimits&) const = default;
};

constexpr auto json_record(json::Tag<WireLimits>) {
  return json::record("WireLimits", json::field<&WireLimits::frame_bytes>("frameBytes"),
                      json::field<&WireLimits::shared_value_bytes>("sharedValueBytes"));
}

// The process-wide limits, read from the compiled-in limits text on first use (concurrent
// first uses wait for that one reading) and unchanged afterwards. A text that does not read
// is a fault of the build and ends the program.
[[nodiscard]] const WireLimits& wire();

}  // namespace tessarin::limits
