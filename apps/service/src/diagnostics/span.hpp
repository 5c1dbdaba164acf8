#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/field.hpp"
#include "diagnostics/level.hpp"

// Spans: named regions of work with fields of their own. A span exists only when its level
// passes the filter for its target; otherwise it is a no-op. Each thread has a current span;
// entering a span makes it current, and `runtime::spawn` carries the current span into the
// task's thread, so a command's span and trace follow all its work.
namespace tessarin::diagnostics {

// An enabled span, shared by the handles on it and the spans inside it.
struct SpanData {
  Level level;
  std::string target;
  std::string name;
  std::string fields_text;           // "trace=\"…\" n=1", for the console
  std::optional<std::string> trace;  // the text of a field `trace`
  std::shared_ptr<const SpanData> parent;
};

class Span {
 public:
  // Restores the span that was current before `enter`, on the same thread.
  class [[nodiscard]] Entered {
   public:
    explicit Entered(std::shared_ptr<const SpanData> previous) : previous_(std::move(previous)) {}
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    ~Entered();

   private:
    std::shared_ptr<const SpanData> previous_;
  };

  Span() = default;  // disabled
  explicit Span(std::shared_ptr<const SpanData> data) : data_(std::move(data)) {}

  [[nodiscard]] bool is_disabled() const { return data_ == nullptr; }
  // Makes this span the thread's current one until the guard goes; a disabled span leaves
  // the current one as it is.
  [[nodiscard]] Entered enter() const;

 private:
  std::shared_ptr<const SpanData> data_;
};

// A span inside the current one. Its trace is the value of its field `trace` when that is
// text; fields are otherwise kept for the console only.
[[nodiscard]] Span span(Level level, std::string_view target, std::string_view name,
                        std::initializer_list<Field> fields = {});

// An info span "operation" on `tessarin::app` with the one field `trace`, for work that
// no command started.
[[nodiscard]] Span operation(std::string_view trace);

// The trace of the innermost span that has one, from the current span outward; nothing
// outside spans or before logging is set up.
[[nodiscard]] std::optional<std::string> current_trace();

// The calling thread's current span, for the sinks.
[[nodiscard]] const SpanData* current_span() noexcept;
// The trace that `span` or its nearest enclosing span holds.
[[nodiscard]] const std::string* innermost_trace(const SpanData* span) noexcept;

// Lets spawned tasks carry the current span; done by every dispatch that comes into force.
void install_span_carrier();

}  // namespace tessarin::diagnostics
