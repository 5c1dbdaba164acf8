#pragma once

#include <cstddef>
#include <ostream>

namespace tessarin::test {

// The process's threads and open descriptors, for tests of work that must not pile up when
// it is abandoned.
struct ProcessCounts {
  std::size_t threads = 0;
  std::size_t descriptors = 0;

  [[nodiscard]] static ProcessCounts now();
  // Neither count exceeds `base`'s by more than `slack`.
  [[nodiscard]] bool within(const ProcessCounts& base, std::size_t slack) const {
    return threads <= base.threads + slack && descriptors <= base.descriptors + slack;
  }

  friend std::ostream& operator<<(std::ostream& out, const ProcessCounts& counts) {
    return out << counts.threads << " threads, " << counts.descriptors << " descriptors";
  }
};

}  // namespace tessarin::test
