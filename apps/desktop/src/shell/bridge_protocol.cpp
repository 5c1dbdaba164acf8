#include "shell/bridge_protocol.hpp"

#include <exception>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::desktop::shell::bridge_protocol {
namespace {

constexpr int kMaxDepth = 64;

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// As JavaScript string literal: JSON's string form in plain ASCII, which also keeps
// U+2028 and U+2029 out of the script.
std::string string_literal(std::string_view text) {
  return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

struct StrictParse {
  std::optional<Json> value;
  std::optional<std::string> repeated_key;
  bool too_deep = false;
};

StrictParse parse_strict(std::string_view text) {
  StrictParse outcome;
  // One set of seen keys per open object; arrays hold none.
  std::vector<std::optional<std::set<std::string>>> open;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (depth >= kMaxDepth) outcome.too_deep = true;
        open.emplace_back(event == Json::parse_event_t::object_start
                              ? std::optional<std::set<std::string>>(std::in_place)
                              : std::nullopt);
        return !outcome.too_deep;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        return true;
      case Json::parse_event_t::key:
        if (!open.empty() && open.back() &&
            !open.back()->insert(parsed.get<std::string>()).second && !outcome.repeated_key)
          outcome.repeated_key = parsed.get<std::string>();
        return true;
      case Json::parse_event_t::value: return true;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), watch, false);
    if (!value.is_discarded()) outcome.value = std::move(value);
  } catch (const std::exception&) {
    outcome.value.reset();
  }
  return outcome;
}

}  // namespace

Result<Request> parse_request(std::string_view text) {
  StrictParse parsed = parse_strict(text);
  if (parsed.too_deep) return Error(ErrorKind::Json, "The command request is nested too deeply.");
  if (!parsed.value) return Error(ErrorKind::Json, "The command request is not valid JSON.");
  if (parsed.repeated_key)
    return Error(ErrorKind::Json, fmt::format("The command request repeats the key {}.",
                                              debug_quote(*parsed.repeated_key)));
  Json& request = *parsed.value;
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string())
    return Error(ErrorKind::Json, "The command request names no command.");
  std::string command = request["command"].get<std::string>();
  Json arguments = request.contains("args") ? std::move(request["args"]) : Json(nullptr);
  if (!arguments.is_object())
    return Error(ErrorKind::Json, fmt::format("The arguments of the command {} are not an object.",
                                              debug_quote(command)));
  return Request{std::move(command), std::move(arguments)};
}

std::string encode_answer(const Answer& answer) {
  Json envelope = Json::object();
  envelope[answer.kind == Answer::Kind::Result ? "result" : "error"] = answer.value;
  return dump(envelope);
}

std::string event_script(std::string_view event, const Json& payload) {
  return fmt::format(
      "(function(event, payload) {{ const sink = window.{0}; "
      "if (typeof sink === \"function\") sink(event, payload); }})({1}, {2});",
      kEventFunction, string_literal(event), string_literal(dump(payload)));
}

}  // namespace tessarin::desktop::shell::bridge_protocol
