#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client_log/fields.hpp"
#include "diagnostics/dispatch.hpp"

// The event bridge: every event becomes one client-log record.
namespace tessarin::diagnostics {

// What the bridge hands to `client_log::write` for one event.
struct BridgedRecord {
  std::uint8_t level;
  std::string scope;
  std::string message;
  std::string source_suffix;  // "{module path}:{line}"
  client_log::fields::Fields fields;
};

// The event's fields under camelCase names in their order, the message taken out as the
// record's message, a boolean `critical` making an error critical, a plain `error` text
// with an `error_name` made an error object, and the trace of the innermost span that
// has one.
[[nodiscard]] BridgedRecord bridge(const Event& event);

// The record's scope for a target: the component after "tessarin" or
// "tessarin_desktop_lib" ("app" when there is none), otherwise the first component.
[[nodiscard]] std::string scope(std::string_view target);

// A field name in the record: "message" becomes "msg"; otherwise every "_" goes and the
// character after it is upper-cased (duration_ms becomes durationMs).
[[nodiscard]] std::string field_key(std::string_view name);

// The name of a logged error, after the kind of its root cause: "IoError", "HttpError",
// "JsonError", "Timeout" or "Error".
[[nodiscard]] std::string_view error_name(const Error& error);

// The sink that writes every event it is given to the client log.
[[nodiscard]] std::unique_ptr<Sink> json_lines_sink();

}  // namespace tessarin::diagnostics
