/*
 * Holds the slow paths of a call site: recomputing which sinks want its events once the dispatch
 * generation no longer matches the cached one, and building and delivering the event once the
 * caller has a non-zero mask.
 */
#include "diagnostics/log.hpp"

#include "diagnostics/span.hpp"

namespace tessarin::diagnostics {

// The generation is read before the dispatch is looked up, and it is stored shifted left by 8 with
// the mask in the low byte, which is the layout `sinks()` compares against.
SinkMask CallSite::refresh() const noexcept {
  const std::uint32_t generation = detail::dispatch_generation.load(std::memory_order_acquire);
  const Dispatch* dispatch = active_dispatch();
  const SinkMask sinks = dispatch != nullptr ? dispatch->sinks_for(level_, module_->target) : 0;
  state_.store(generation << 8 | sinks, std::memory_order_relaxed);
  return sinks;
}

void CallSite::emit(SinkMask sinks, std::string_view message,
                    std::initializer_list<Field> fields) const noexcept {
  const Dispatch* dispatch = active_dispatch();
  // With no dispatch in force nothing is delivered, even when the caller's mask was non-zero.
  if (dispatch == nullptr) return;
  dispatch->deliver(sinks,
                    Event{level_, *module_, line_, message,
                          std::span<const Field>(fields.begin(), fields.size()), current_span()});
}

}  // namespace tessarin::diagnostics
