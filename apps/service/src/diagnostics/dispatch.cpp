/*
 * Holds the process-wide pointer to the dispatch in force and routes events through it:
 * `sinks_for` computes one bit per sink whose filter passes, and `deliver` calls only the sinks
 * whose bit is set. Every change of the pointer bumps the generation counter, so call sites ask
 * their filters again.
 */
#include "diagnostics/dispatch.hpp"

#include <mutex>

#include "diagnostics/span.hpp"

namespace tessarin::diagnostics {
namespace {

std::atomic<const Dispatch*> active{nullptr};
std::once_flag installed;

void bring_into_force(const Dispatch* dispatch) {
  // The pointer is stored before the generation changes, so a call site that sees the new
  // generation also loads the new dispatch.
  active.store(dispatch, std::memory_order_release);
  detail::dispatch_generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

void Dispatch::add(Filter filter, std::unique_ptr<Sink> sink) {
  // A sink beyond the eighth is dropped without notice, because `SinkMask` has only eight bits.
  if (entries_.size() < kMaxSinks) entries_.push_back(Entry{std::move(filter), std::move(sink)});
}

SinkMask Dispatch::sinks_for(Level level, std::string_view target) const {
  SinkMask sinks = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].filter.enabled(level, target)) sinks |= static_cast<SinkMask>(1u << i);
  return sinks;
}

void Dispatch::deliver(SinkMask sinks, const Event& event) const noexcept {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if ((sinks & (1u << i)) != 0) entries_[i].sink->event(event);
}

bool install(Dispatch dispatch) {
  bool installed_now = false;
  // `call_once` lets only the first install take effect, even when threads race; later calls
  // return false.
  std::call_once(installed, [&] {
    install_span_carrier();
    // Never freed: detached threads may still log while the process exits.
    bring_into_force(std::make_unique<Dispatch>(std::move(dispatch)).release());
    installed_now = true;
  });
  return installed_now;
}

const Dispatch* active_dispatch() noexcept {
  return active.load(std::memory_order_acquire);
}

// `previous_` is read before the new dispatch comes into force, so the destructor can restore it,
// possibly as nothing.
ScopedDispatch::ScopedDispatch(Dispatch dispatch)
    : dispatch_(std::make_unique<Dispatch>(std::move(dispatch))), previous_(active_dispatch()) {
  install_span_carrier();
  bring_into_force(dispatch_.get());
}

// Each guard restores the dispatch it replaced, so overlapping guards must end in the reverse
// order of their creation.
ScopedDispatch::~ScopedDispatch() {
  bring_into_force(previous_);
}

}  // namespace tessarin::diagnostics
