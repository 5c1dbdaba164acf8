#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error.hpp"
#include "json.hpp"

// JSON-RPC 2.0 messages as MCP sends them over standard input and output: one message per
// line, no batches.
namespace tessarin::cli::mcp_server::json_rpc {

// The standard error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

struct Request {
  json::Value id;  // a string or a number
  std::string method;
  json::Value params;  // null when absent
};

struct Notification {
  std::string method;
};

// A reply of the client to a request of ours; we send none, so it is dropped.
struct ClientReply {};

// A line that is no message we can take; `id` is null unless the line held a usable one.
struct Refused {
  json::Value id;
  int code;
  std::string message;
};

using Incoming = std::variant<Request, Notification, ClientReply, Refused>;

[[nodiscard]] Incoming read(std::string_view line);

[[nodiscard]] json::Value result(const json::Value& id, json::Value result);
[[nodiscard]] json::Value error(const json::Value& id, int code, std::string_view message);

}  // namespace tessarin::cli::mcp_server::json_rpc
