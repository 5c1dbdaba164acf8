/*
 * Parses the page's command requests, encodes answers and builds event scripts. A request must be
 * strict JSON without repeated keys: an object with a string command and, when present, an object
 * args. read_invocation sends a refusal straight back through the reply. Each event is embedded as
 * two string literals; the payload is serialised first and then quoted again, so the page receives
 * text it must parse itself.
 */
#include "shell/bridge_protocol.hpp"

#include <fmt/format.h>

#include "json.hpp"
#include "text.hpp"

namespace tessarin::desktop::shell::bridge_protocol {
namespace {

// As JavaScript string literal: JSON's string form in plain ASCII, which also keeps
// U+2028 and U+2029 out of the script.
std::string string_literal(std::string_view text) {
  return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

Result<Request> parse_request(std::string_view text) {
  Json request = TRY(json::parse_strict(text, json::RepeatedKeys::refuse)
                         .context("The command request is not valid JSON."));
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string())
    return Error(ErrorKind::Json, "The command request names no command.");
  std::string command = request["command"].get<std::string>();
  // A missing args becomes null, which the object check below refuses, so a command without
  // arguments must still send {}.
  Json arguments = request.contains("args") ? std::move(request["args"]) : Json(nullptr);
  if (!arguments.is_object())
    return Error(ErrorKind::Json, fmt::format("The arguments of the command {} are not an object.",
                                              debug_quote(command)));
  return Request{std::move(command), std::move(arguments)};
}

std::optional<Invocation> read_invocation(std::string_view text, Reply reply) {
  Result<Request> request = parse_request(text);
  if (!request) {
    reply.refuse(request.error().chain());
    return std::nullopt;
  }
  return Invocation{std::move(request->command), std::move(request->arguments), std::move(reply)};
}

std::string encode_answer(const Answer& answer) {
  Json envelope = Json::object();
  // Only one key is ever set, so the envelope holds exactly one member.
  envelope[answer.kind == Answer::Kind::Result ? "result" : "error"] = answer.value;
  return json::to_compact(envelope);
}

std::string event_script(std::string_view event, const Json& payload) {
  return fmt::format(
      "(function(event, payload) {{ const sink = window.{0}; "
      "if (typeof sink === \"function\") sink(event, payload); }})({1}, {2});",
      kEventFunction, string_literal(event), string_literal(json::to_compact(payload)));
}

}  // namespace tessarin::desktop::shell::bridge_protocol
