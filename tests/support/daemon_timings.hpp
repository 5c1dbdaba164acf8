#pragma once

#include <chrono>

#include "daemon_process.hpp"

namespace tessarin::test {

// Short enough to keep the failing waits quick; the waits that succeed end as soon as they can.
inline daemon_process::Timings quick_daemon_timings() {
  using namespace std::chrono_literals;
  daemon_process::Timings timings;
  timings.probe = 500ms;
  timings.stop_wait = 600ms;
  timings.start_wait = 10s;
  timings.poll_interval = 20ms;
  return timings;
}

}  // namespace tessarin::test
