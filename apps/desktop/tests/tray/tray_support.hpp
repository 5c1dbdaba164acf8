#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/capture.hpp"
#include "shell/geometry.hpp"
#include "support/fake_shell.hpp"

namespace tessarin::test {

// Polls `done` until it holds or `limit` has passed; whether it held.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A 1920 × 1080 monitor at `x` with a 30-pixel panel at its top.
inline shell::Monitor monitor_at_x(double x, double scale = 1) {
  return shell::Monitor{shell::Rect{{x, 0}, {1920 * scale, 1080 * scale}},
                        shell::Rect{{x, 30 * scale}, {1920 * scale, 1050 * scale}}, scale};
}

// A tray with nothing but its id.
inline shell::TrayConfig bare_tray(std::string id) {
  shell::TrayConfig config;
  config.id = std::move(id);
  return config;
}

// How many recorded calls of the shell are exactly `call`.
inline std::size_t count_calls(const FakeShell& shell, const std::string& call) {
  std::size_t count = 0;
  for (const std::string& made : shell.calls()) count += made == call;
  return count;
}

// The warnings captured so far, as "message" or "message | error chain".
inline std::vector<std::string> warnings(const diagnostics::Capture& capture) {
  std::vector<std::string> found;
  for (const diagnostics::Captured& event : capture.events()) {
    if (event.level != diagnostics::Level::Warn) continue;
    const auto error = event.record.fields.find("error");
    found.push_back(error == event.record.fields.end()
                        ? event.record.message
                        : event.record.message + " | " +
                              error->second.value("message", std::string()));
  }
  return found;
}

}  // namespace tessarin::test
