#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "diagnostics/field.hpp"
#include "diagnostics/level.hpp"

namespace tessarin::diagnostics {

// Who logs: the module's path (which the client log shows as the record's source) and the
// target its events go to by default (which the filter and the record's scope follow).
// Each source file that logs names its module once, as `kLogModule`.
struct Module {
  constexpr explicit Module(std::string_view module_path)
      : path(module_path), target(module_path) {}
  constexpr Module(std::string_view module_path, std::string_view event_target)
      : path(module_path), target(event_target) {}

  std::string_view path;
  std::string_view target;
};

struct SpanData;

// One event as the sinks see it; everything it refers to lives only during the call.
struct Event {
  Level level;
  const Module& module;
  std::uint32_t line;
  std::string_view message;
  std::span<const Field> fields;
  const SpanData* span;  // the current span, if any
};

}  // namespace tessarin::diagnostics
