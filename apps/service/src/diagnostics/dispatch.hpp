#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "diagnostics/event.hpp"
#include "diagnostics/filter.hpp"

// Where events go: the sinks, each behind its own filter. One dispatch is installed for the
// process; tests put a scoped one in its place.
namespace tessarin::diagnostics {

class Sink {
 public:
  virtual ~Sink() = default;
  // Called from any thread; must not throw.
  virtual void event(const Event& event) noexcept = 0;
};

// One bit per sink of a dispatch.
using SinkMask = std::uint8_t;

class Dispatch {
 public:
  static constexpr std::size_t kMaxSinks = 8;

  // Ignored beyond `kMaxSinks`.
  void add(Filter filter, std::unique_ptr<Sink> sink);
  // The sinks whose filter lets (level, target) through.
  [[nodiscard]] SinkMask sinks_for(Level level, std::string_view target) const;
  void deliver(SinkMask sinks, const Event& event) const noexcept;

 private:
  struct Entry {
    Filter filter;
    std::unique_ptr<Sink> sink;
  };
  std::vector<Entry> entries_;
};

// Makes `dispatch` the process's for good. False, and nothing changes, when one was
// installed already.
bool install(Dispatch dispatch);

// The dispatch in force; nothing before `install`.
[[nodiscard]] const Dispatch* active_dispatch() noexcept;

// For tests: `dispatch` is in force, for every thread, until the guard goes.
class ScopedDispatch {
 public:
  explicit ScopedDispatch(Dispatch dispatch);
  ScopedDispatch(const ScopedDispatch&) = delete;
  ScopedDispatch& operator=(const ScopedDispatch&) = delete;
  ~ScopedDispatch();

 private:
  std::unique_ptr<Dispatch> dispatch_;
  const Dispatch* previous_;
};

namespace detail {
// Changes whenever another dispatch comes into force, so that call sites ask their
// filters again. Starts at 1: a call site that never asked holds 0.
inline std::atomic<std::uint32_t> dispatch_generation{1};
}  // namespace detail

}  // namespace tessarin::diagnostics
