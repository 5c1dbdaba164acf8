#pragma once

#include <memory>

#include "diagnostics/dispatch.hpp"

namespace tessarin::diagnostics {

// The human-readable sink: one line per event on `fd` (standard error in the process):
//   2025-01-31T09:15:02.123456Z  WARN export_logs{trace="…"}: tessarin::net: HTTP request failed.
//   endpoint="…" status=503
// time stamp, level, the enclosing spans outermost first with their fields, target, message
// and fields. With colours, ANSI escape sequences mark the level, span names and field names.
[[nodiscard]] std::unique_ptr<Sink> console_sink(int fd, bool colours);

// Colours are on unless `NO_COLOR` is set to a non-empty value.
[[nodiscard]] bool console_colours_from_env();

}  // namespace tessarin::diagnostics
