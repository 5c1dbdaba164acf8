#pragma once

#include <chrono>
#include <thread>

namespace tessarin::test {

// Whether `condition` holds within `limit`, asking every few milliseconds: for what other
// threads bring about.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tessarin::test
