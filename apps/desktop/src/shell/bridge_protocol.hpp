#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "shell/invoke.hpp"

// The wire between the page's bridge module and the shell: the page posts a request as
// JSON text to the script message handler and gets the answer as JSON text back; events
// reach the page through a global function that receives the payload as JSON text, so
// that pushed data can never become code.
namespace tessarin::desktop::shell::bridge_protocol {

inline constexpr std::string_view kMessageHandler = "tessarin";
inline constexpr std::string_view kEventFunction = "__tessarinEvent";

struct Request {
  std::string command;
  Json arguments;  // always an object
};

// Reads {"command": name, "args": {...}}. Refuses repeated keys at any depth, nesting
// deeper than the page ever sends, and anything but an object of arguments (`{}` when the
// command takes none); the error's message is the refusal text for the page.
[[nodiscard]] Result<Request> parse_request(std::string_view text);

// The call a request text makes, answered by `reply`; a request that cannot be read is
// refused through `reply` and gives nothing.
[[nodiscard]] std::optional<Invocation> read_invocation(std::string_view text, Reply reply);

// {"result": value} or {"error": value}.
[[nodiscard]] std::string encode_answer(const Answer& answer);

// A script that hands the event to the page, its name and payload as string literals.
[[nodiscard]] std::string event_script(std::string_view event, const Json& payload);

}  // namespace tessarin::desktop::shell::bridge_protocol
