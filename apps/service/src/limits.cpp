/*
 * Parses the compiled-in limits text into one record that every caller shares.
 */
#include "limits.hpp"

#include <cstdio>
#include <cstdlib>

#include "wire_limits_text.hpp"

namespace tessarin::limits {
namespace {

WireLimits read_wire_limits() {
  Result<WireLimits> limits = json::read_text<WireLimits>(kWireLimitsText);
  // A failed read aborts instead of returning, so `wire()` never yields a default record.
  if (!limits.has_value()) {
    std::fputs("committed wire limits must be valid\n", stderr);
    std::abort();
  }
  return *limits;
}

}  // namespace

const WireLimits& wire() {
  static const WireLimits limits = read_wire_limits();
  return limits;
}

}  // namespace tessarin::limits
