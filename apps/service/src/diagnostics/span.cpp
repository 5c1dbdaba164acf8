/*
 * Keeps each thread's current span in a thread-local shared pointer, and builds new spans with
 * that pointer as their parent. Entering a span swaps it in, and the returned guard swaps the
 * previous one back. The runtime carrier copies the pointer out when a task is spawned and swaps
 * it in on the task's thread. Traces are found by walking parents outward from the current span.
 */
#include "diagnostics/span.hpp"

#include <fmt/format.h>

#include "diagnostics/dispatch.hpp"
#include "runtime/task.hpp"

namespace tessarin::diagnostics {
namespace {

constexpr std::string_view kTraceField = "trace";

// Shared ownership keeps a span alive while a child, a guard or a carried context still points at
// it after its own handle is gone.
thread_local std::shared_ptr<const SpanData> current;

// Returns the span that was current, which the caller is responsible for restoring later.
std::shared_ptr<const SpanData> replace_current(std::shared_ptr<const SpanData> span) {
  std::swap(current, span);
  return span;
}

runtime::Context carried_span() {
  return current;
}

// The context is cast back to SpanData and made current; the previous span is handed back to the
// runtime.
runtime::Context adopt_span(runtime::Context context) {
  return replace_current(std::static_pointer_cast<const SpanData>(std::move(context)));
}

constexpr runtime::ContextCarrier kSpanCarrier{carried_span, adopt_span};

// Fields are separated by one space with no leading space, each written as name=value with the
// value rendered by to_text.
std::string fields_text(std::initializer_list<Field> fields) {
  std::string text;
  for (const Field& field : fields)
    fmt::format_to(std::back_inserter(text), "{}{}={}", text.empty() ? "" : " ", field.name,
                   to_text(field.value));
  return text;
}

// The last field named `trace` wins. If that field is not text, the span has no trace of its own,
// even when an earlier `trace` field was text.
std::optional<std::string> trace_of(std::initializer_list<Field> fields) {
  std::optional<std::string> trace;
  for (const Field& field : fields) {
    if (field.name != kTraceField) continue;
    const auto* text = std::get_if<std::string_view>(&field.value.storage());
    trace = text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
  }
  return trace;
}

}  // namespace

Span::Entered::~Entered() {
  current = std::move(previous_);
}

Span::Entered Span::enter() const {
  // A disabled span's guard holds a copy of the current span, so restoring it leaves the current
  // span unchanged.
  if (data_ == nullptr) return Entered(current);
  return Entered(replace_current(data_));
}

Span span(Level level, std::string_view target, std::string_view name,
          std::initializer_list<Field> fields) {
  const Dispatch* dispatch = active_dispatch();
  // When no dispatch is installed, or no sink wants this level and target, the span is disabled
  // and nothing is allocated.
  if (dispatch == nullptr || dispatch->sinks_for(level, target) == 0) return Span();
  return Span(
      std::make_shared<const SpanData>(SpanData{level, std::string(target), std::string(name),
                                                fields_text(fields), trace_of(fields), current}));
}

Span operation(std::string_view trace) {
  return span(Level::Info, "tessarin::app", "operation", {{kTraceField, trace}});
}

// Returns nothing until a dispatch is installed, whatever span is current.
std::optional<std::string> current_trace() {
  if (active_dispatch() == nullptr) return std::nullopt;
  const std::string* trace = innermost_trace(current.get());
  return trace != nullptr ? std::optional<std::string>(*trace) : std::nullopt;
}

const SpanData* current_span() noexcept {
  return current.get();
}

// Walks from `span` through its parents and returns the first trace found. It returns null for a
// null span or for a chain with no trace.
const std::string* innermost_trace(const SpanData* span) noexcept {
  for (; span != nullptr; span = span->parent.get())
    if (span->trace) return &*span->trace;
  return nullptr;
}

void install_span_carrier() {
  runtime::set_context_carrier(&kSpanCarrier);
}

}  // namespace tessarin::diagnostics
