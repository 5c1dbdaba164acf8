/*
 * Classifies one line of input as a JSON-RPC request, notification, reply to us, or a refusal with
 * the error to send back, and builds result and error replies. read checks in order: strict JSON
 * parse, object shape, member types, the jsonrpc version, the id's type, then whether a method is
 * present. Which of method, id, result and error exist decides the kind.
 */
#include "mcp_server/json_rpc.hpp"

#include <fmt/format.h>

namespace tessarin::cli::mcp_server::json_rpc {
namespace {

// The members of a message; which of them are present tells what it is.
struct Message {
  std::optional<std::string> jsonrpc;
  std::optional<json::Value> id;
  std::optional<std::string> method;
  std::optional<json::Value> params;
  std::optional<json::Value> result;
  std::optional<json::Value> error;
};

constexpr auto json_record(json::Tag<Message>) {
  return json::record("JSON-RPC message", json::field<&Message::jsonrpc>("jsonrpc"),
                      json::field<&Message::id>("id"), json::field<&Message::method>("method"),
                      json::field<&Message::params>("params"),
                      json::field<&Message::result>("result"),
                      json::field<&Message::error>("error"));
}

// The id stays null unless given, since a malformed message may have no id worth echoing.
Refused invalid(std::string_view why, json::Value id = {}) {
  return {std::move(id), kInvalidRequest, fmt::format("Invalid request: {}", why)};
}

}  // namespace

Incoming read(std::string_view line) {
  const Result<json::Value> value = json::parse_strict(line);
  if (!value)
    return Refused{{}, kParseError, fmt::format("Parse error: {}", value.error().chain())};
  // Batches are not MCP's: a message is one object.
  if (!value->is_object()) return invalid("a message is a JSON object");
  const Result<Message> message = json::read<Message>(*value);
  if (!message) return invalid(message.error().chain());
  if (message->jsonrpc != "2.0") return invalid("`jsonrpc` must be \"2.0\"");
  // A present id of any other type, such as an object, array or boolean, is refused.
  const bool usable_id = message->id && (message->id->is_string() || message->id->is_number());
  if (message->id && !usable_id) return invalid("`id` must be a string or a number");
  if (!message->method) {
    // No method but a result or error means a reply to a request of ours.
    if (message->result || message->error) return ClientReply{};
    // Here the id was checked as usable, so the refusal can echo it.
    return invalid("`method` is missing", message->id.value_or(json::Value()));
  }
  // Without an id it is a notification; its params are dropped.
  if (!message->id) return Notification{*message->method};
  return Request{*message->id, *message->method, message->params.value_or(json::Value())};
}

json::Value result(const json::Value& id, json::Value result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json::Value error(const json::Value& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"error", {{"code", code}, {"message", std::string(message)}}}};
}

}  // namespace tessarin::cli::mcp_server::json_rpc
