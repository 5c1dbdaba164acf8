/*
 * Bridges events into client-log records: fields become a JSON object with camelCase keys, the
 * event level becomes a numeric record level, the target becomes a scope and error fields become
 * error objects. The JsonLines sink writes each bridged record to the client log.
 */
#include "diagnostics/json_lines.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "client_log.hpp"
#include "diagnostics/span.hpp"
#include "json.hpp"

namespace tessarin::diagnostics {
namespace {

json::Value to_json(const Value& value) {
  // Non-finite doubles become JSON null, since JSON has no NaN or infinity; 128-bit integers and
  // bytes become strings.
  return value.visit(
      [](double number) { return std::isfinite(number) ? json::Value(number) : json::Value(); },
      [](std::int64_t number) { return json::Value(number); },
      [](std::uint64_t number) { return json::Value(number); },
      [](Int128 number) { return json::Value(int128_text(number)); },
      [](UInt128 number) { return json::Value(uint128_text(number)); },
      [](bool flag) { return json::Value(flag); },
      [](std::string_view text) { return json::Value(text); },
      [](Bytes bytes) { return json::Value(bytes_text(bytes.data)); },
      [](ErrorRef error) {
        return json::Value(client_log::fields::error_value(error_name(*error.error), *error.error));
      });
}

// An error event is level 0 when a boolean `critical` field is true and 1 otherwise; the field is
// removed either way, so it never reaches the record. Debug and trace both map to 4.
std::uint8_t record_level(Level level, json::Value& fields) {
  switch (level) {
    case Level::Error: {
      const std::optional<json::Value> critical = json::swap_remove(fields, "critical");
      return critical && critical->is_boolean() && critical->get<bool>() ? 0 : 1;
    }
    case Level::Warn: return 2;
    case Level::Info: return 3;
    case Level::Debug:
    case Level::Trace: return 4;
  }
  return 4;
}

// `error_name` with a plain `error` text stands for an error object of that name.
void name_plain_error(json::Value& fields) {
  // For example, errorName "HttpError" with error "timed out" becomes error {name: "HttpError",
  // message: "timed out"}.
  std::optional<json::Value> name = json::swap_remove(fields, "errorName");
  if (!name) return;
  std::optional<json::Value> error = json::swap_remove(fields, "error");
  if (!error || !error->is_string()) return;
  json::Value object = json::Value::object();
  object["name"] = std::move(*name);
  object["message"] = std::move(*error);
  fields["error"] = std::move(object);
}

class JsonLines final : public Sink {
 public:
  void event(const Event& event) noexcept override {
    try {
      BridgedRecord record = bridge(event);
      client_log::write(record.level, record.scope, record.message, record.source_suffix,
                        std::move(record.fields));
    } catch (...) {
      // A record that cannot be built (out of memory) is lost, like one that cannot be written.
    }
  }
};

}  // namespace

BridgedRecord bridge(const Event& event) {
  // The message goes in as `msg` first, so a field named `message`, which `field_key` maps to
  // `msg`, overwrites it.
  json::Value fields = json::Value::object();
  fields["msg"] = event.message;
  for (const Field& field : event.fields) fields[field_key(field.name)] = to_json(field.value);
  const std::uint8_t level = record_level(event.level, fields);
  const std::optional<json::Value> msg = json::swap_remove(fields, "msg");
  // When `msg` ends up as something other than a string, for example a numeric `message` field,
  // the record gets an empty message and the value is dropped.
  std::string message = msg && msg->is_string() ? msg->get<std::string>() : std::string();
  name_plain_error(fields);
  // A trace found for the span overwrites any field named `trace`.
  if (const std::string* trace = innermost_trace(event.span)) fields["trace"] = *trace;
  const std::string_view module =
      event.module.path.empty() ? event.module.target : event.module.path;
  return BridgedRecord{level, scope(event.module.target), std::move(message),
                       fmt::format("{}:{}", module, event.line),
                       std::move(fields.get_ref<client_log::fields::Fields&>())};
}

std::string scope(std::string_view target) {
  // For other targets the first component is the scope ("convex::sync" gives "convex"); for ours
  // it is the second ("tessarin::net::http" gives "net"), and a bare "tessarin" gives "app".
  const std::size_t first_end = target.find("::");
  const std::string_view first = target.substr(0, first_end);
  if (first != "tessarin" && first != "tessarin_desktop_lib") return std::string(first);
  if (first_end == std::string_view::npos) return "app";
  const std::string_view rest = target.substr(first_end + 2);
  return std::string(rest.substr(0, rest.find("::")));
}

std::string field_key(std::string_view name) {
  if (name == "message") return "msg";
  std::string key;
  key.reserve(name.size());
  // Converts snake_case to camelCase: "duration_ms" gives "durationMs". Underscores are dropped,
  // and a character after one that is not a lowercase letter stays as it is, so "a__b" gives "aB"
  // and "a_1" gives "a1".
  bool upper_next = false;
  for (const char c : name) {
    if (c == '_') {
      upper_next = true;
      continue;
    }
    key += upper_next && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper_next = false;
  }
  return key;
}

std::string_view error_name(const Error& error) {
  // The name comes from the kind at the root of the chain; SessionExpired has no name of its own
  // and shares "Error".
  switch (error.root_kind()) {
    case ErrorKind::Io: return "IoError";
    case ErrorKind::Http: return "HttpError";
    case ErrorKind::Json: return "JsonError";
    case ErrorKind::Timeout: return "Timeout";
    case ErrorKind::SessionExpired:
    case ErrorKind::Other: return "Error";
  }
  return "Error";
}

std::unique_ptr<Sink> json_lines_sink() {
  return std::make_unique<JsonLines>();
}

}  // namespace tessarin::diagnostics
