#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json.hpp"

// What `tessarin mcp` and the daemon say to each other inside "mcp" requests, whose `body`
// and reply `data` the local API leaves to the tool.
namespace tessarin::cli::tools::messages {

// The body of an "mcp" request. With a tool it is one tool call; without one it is the
// session's presence: the daemon holds the connection open and lists the session as an
// agent for as long as it stays open.
struct McpBody {
  std::string session;             // made up afresh by each `tessarin mcp` process
  std::optional<std::string> cwd;  // the session's working directory, its project
  std::optional<std::string> tool;
  std::optional<json::Value> arguments;

  bool operator==(const McpBody&) const = default;
};

constexpr auto json_record(json::Tag<McpBody>) {
  return json::record("McpBody", json::field<&McpBody::session>("session"),
                      json::field<&McpBody::cwd>("cwd"), json::field<&McpBody::tool>("tool"),
                      json::field<&McpBody::arguments>("arguments"));
}

struct TextContent {
  std::string type = "text";
  std::string text;

  bool operator==(const TextContent&) const = default;
};

constexpr auto json_record(json::Tag<TextContent>) {
  return json::record("TextContent", json::field<&TextContent::type>("type"),
                      json::field<&TextContent::text>("text"));
}

// The outcome of a tool call, in the shape of an MCP `tools/call` result, so that
// `tessarin mcp` hands it on as it is. A failed call is a result too: the agent reads why.
struct ToolResult {
  std::vector<TextContent> content;
  bool is_error = false;

  bool operator==(const ToolResult&) const = default;
};

constexpr auto json_record(json::Tag<ToolResult>) {
  return json::record("ToolResult", json::field<&ToolResult::content>("content"),
                      json::defaulted<&ToolResult::is_error>("isError"));
}

[[nodiscard]] inline ToolResult text_result(std::string text, bool is_error = false) {
  return {{TextContent{"text", std::move(text)}}, is_error};
}

}  // namespace tessarin::cli::tools::messages
