#pragma once

// `tessarin mcp`: the MCP server that an agent tool starts. It speaks JSON-RPC 2.0 over
// standard input and output, lists the coordination tools itself, and hands every tool call
// to the daemon as an "mcp" request carrying this session's identity.
namespace tessarin::cli::mcp_server::server {

// Serves until standard input ends; gives the exit status.
[[nodiscard]] int run();

}  // namespace tessarin::cli::mcp_server::server
