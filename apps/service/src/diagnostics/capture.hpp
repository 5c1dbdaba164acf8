#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/dispatch.hpp"
#include "diagnostics/json_lines.hpp"

namespace tessarin::diagnostics {

// One event as a test sees it: its level, its target and the record the bridge makes of it.
struct Captured {
  Level level;
  std::string target;
  BridgedRecord record;
};

namespace detail {
struct CaptureStore {
  std::mutex mutex;
  std::vector<Captured> events;
};
}  // namespace detail

// For tests: while it lives, every event that passes `directives` is captured here, from
// every thread, and spans exist under the same filter. Nothing reaches the console or the
// client log meanwhile.
class Capture {
 public:
  explicit Capture(std::string_view directives = "trace");

  [[nodiscard]] std::vector<Captured> events() const;

 private:
  std::shared_ptr<detail::CaptureStore> store_;
  ScopedDispatch scoped_;
};

}  // namespace tessarin::diagnostics
