#pragma once

#include "daemon/agents.hpp"
#include "daemon/connection.hpp"
#include "daemon/state.hpp"

// The daemon's two long-lived exchanges.
namespace tessarin::cli::daemon::streams {

// "activity": an ok reply line, then one event per line as they happen, until the client
// goes, the daemon stops or the client falls too far behind.
void activity(Connection& connection, State& state);

// An "mcp" request without a tool: the session is listed as an agent from the ok reply line
// until the connection closes. Unanswered messages to a session that leaves fail.
void presence(Connection& connection, State& state, const agents::SessionInfo& session);

}  // namespace tessarin::cli::daemon::streams
