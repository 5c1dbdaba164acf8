#pragma once

#include "daemon/state.hpp"
#include "daemon_process.hpp"
#include "error.hpp"
#include "json.hpp"
#include "local_api/model.hpp"
#include "tools/messages.hpp"

// The daemon's answers to unary requests. "shutdown", "activity" and "mcp" belong to the
// server, which streams or calls `tool_call`.
namespace tessarin::cli::daemon::handlers {

// The `data` of the ok reply, or the reason for an error reply.
[[nodiscard]] Result<json::Value> answer(State& state, const daemon_process::Probe& probe,
                                         const local_api::model::LocalRequest& request);

// An "mcp" request's body, refused when it is not one that `tessarin mcp` sends.
[[nodiscard]] Result<tools::messages::McpBody> mcp_body(const local_api::model::request::Mcp& mcp);

// One tool call of an MCP session: the `data` is an MCP `tools/call` result.
[[nodiscard]] json::Value tool_call(State& state, const local_api::model::request::Mcp& mcp,
                                    const tools::messages::McpBody& body);

// Who the MCP session is, from the request's client context and body.
[[nodiscard]] agents::SessionInfo session_info(const local_api::model::request::Mcp& mcp,
                                               const tools::messages::McpBody& body);

}  // namespace tessarin::cli::daemon::handlers
