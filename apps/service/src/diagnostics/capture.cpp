/*
 * Collects events for tests: the sink bridges each event to its record and appends it to a store
 * it shares with the Capture, and a scoped dispatch routes every thread's events to that sink for
 * as long as the Capture lives.
 */
#include "diagnostics/capture.hpp"

namespace tessarin::diagnostics {
namespace {

using detail::CaptureStore;

class CaptureSink final : public Sink {
 public:
  explicit CaptureSink(std::shared_ptr<CaptureStore> store) : store_(std::move(store)) {}

  void event(const Event& event) noexcept override {
    try {
      // The record is built before the lock is taken, so bridging never runs inside the critical
      // section.
      Captured captured{event.level, std::string(event.module.target), bridge(event)};
      std::lock_guard lock(store_->mutex);
      store_->events.push_back(std::move(captured));
    } catch (...) {
      // Out of memory in a test: the event is lost and the test's expectations say so.
    }
  }

 private:
  std::shared_ptr<CaptureStore> store_;
};

Dispatch capture_dispatch(std::string_view directives, std::shared_ptr<CaptureStore> store) {
  Dispatch dispatch;
  Result<Filter> filter = Filter::parse(directives);
  // Directives that fail to parse fall back to the default filter instead of failing the
  // constructor.
  dispatch.add(filter ? std::move(*filter) : Filter::defaults(),
               std::make_unique<CaptureSink>(std::move(store)));
  return dispatch;
}

}  // namespace

// `store_` is declared before `scoped_`, so it is initialised first and can be handed to the sink.
Capture::Capture(std::string_view directives)
    : store_(std::make_shared<CaptureStore>()), scoped_(capture_dispatch(directives, store_)) {}

std::vector<Captured> Capture::events() const {
  std::lock_guard lock(store_->mutex);
  return store_->events;
}

}  // namespace tessarin::diagnostics
