#pragma once

#include <stop_token>
#include <thread>

#include "mcp/context.hpp"
#include "tools/messages.hpp"

namespace tessarin::cli::mcp_server {

// Keeps the session listed among the daemon's agents: holds an "mcp" request without a tool
// open on a thread of its own, and opens it again whenever the daemon (re)appears. The
// session leaves the list when the object goes or the process ends.
class Presence {
 public:
  Presence(tessarin::mcp::context::ClientContext context, tools::messages::McpBody session);

 private:
  std::jthread thread_;
};

}  // namespace tessarin::cli::mcp_server
