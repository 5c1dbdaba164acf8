#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "diagnostics/dispatch.hpp"
#include "diagnostics/event.hpp"
#include "diagnostics/field.hpp"
#include "diagnostics/level.hpp"

// Logging an event:
//
//   namespace {
//   constexpr diagnostics::Module kLogModule{"tessarin::auth::session"};
//   }
//   TESSARIN_INFO("Signed in.", {"user_id", user.id});
//   TESSARIN_WARN("HTTP request failed.", {"endpoint", endpoint}, {"error",
//   diagnostics::error(e)});
//
// The message is plain text (format it with fmt::format when it has parts). Fields follow
// in their order. A disabled level costs one check of the call site's cached filter answer;
// the message and fields are then not evaluated at all.
namespace tessarin::diagnostics {

class CallSite {
 public:
  constexpr CallSite(const Module& module, Level level, std::uint32_t line)
      : module_(&module), level_(level), line_(line) {}
  CallSite(const CallSite&) = delete;
  CallSite& operator=(const CallSite&) = delete;

  // The sinks that want this call site's events; 0 for none.
  [[nodiscard]] SinkMask sinks() const noexcept {
    const std::uint32_t state = state_.load(std::memory_order_relaxed);
    if ((state >> 8) == detail::dispatch_generation.load(std::memory_order_relaxed))
      return static_cast<SinkMask>(state & 0xff);
    return refresh();
  }

  void emit(SinkMask sinks, std::string_view message,
            std::initializer_list<Field> fields) const noexcept;

 private:
  [[nodiscard]] SinkMask refresh() const noexcept;

  const Module* module_;
  Level level_;
  std::uint32_t line_;
  // The dispatch generation the answer belongs to, then the sink mask in the low byte.
  mutable std::atomic<std::uint32_t> state_{0};
};

}  // namespace tessarin::diagnostics

#define TESSARIN_EVENT_IN(module, level, message, ...)                                       \
  do {                                                                                       \
    static constinit ::tessarin::diagnostics::CallSite tessarin_call_site{(module), (level), \
                                                                          __LINE__};         \
    if (const ::tessarin::diagnostics::SinkMask tessarin_sinks = tessarin_call_site.sinks(); \
        tessarin_sinks != 0)                                                                 \
      tessarin_call_site.emit(tessarin_sinks, (message), {__VA_ARGS__});                     \
  } while (false)

#define TESSARIN_EVENT(level, message, ...) \
  TESSARIN_EVENT_IN(kLogModule, level, message __VA_OPT__(, ) __VA_ARGS__)
#define TESSARIN_ERROR(message, ...) \
  TESSARIN_EVENT(::tessarin::diagnostics::Level::Error, message __VA_OPT__(, ) __VA_ARGS__)
#define TESSARIN_WARN(message, ...) \
  TESSARIN_EVENT(::tessarin::diagnostics::Level::Warn, message __VA_OPT__(, ) __VA_ARGS__)
#define TESSARIN_INFO(message, ...) \
  TESSARIN_EVENT(::tessarin::diagnostics::Level::Info, message __VA_OPT__(, ) __VA_ARGS__)
#define TESSARIN_DEBUG(message, ...) \
  TESSARIN_EVENT(::tessarin::diagnostics::Level::Debug, message __VA_OPT__(, ) __VA_ARGS__)
#define TESSARIN_TRACE(message, ...) \
  TESSARIN_EVENT(::tessarin::diagnostics::Level::Trace, message __VA_OPT__(, ) __VA_ARGS__)
