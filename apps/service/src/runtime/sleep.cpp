/*
 * Sleeps by waiting on a private condition variable that nothing notifies, so only the timeout or
 * a stop request ends the wait.
 */
#include "runtime/sleep.hpp"

#include <condition_variable>
#include <mutex>

namespace tessarin::runtime {

bool sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate that never holds turns a spurious wakeup into more waiting.
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace tessarin::runtime
