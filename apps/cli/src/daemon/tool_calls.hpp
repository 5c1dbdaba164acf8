#pragma once

#include <optional>
#include <string_view>

#include "daemon/agents.hpp"
#include "daemon/state.hpp"
#include "json.hpp"
#include "tools/messages.hpp"

namespace tessarin::cli::daemon::tool_calls {

// The longest message, question or answer an agent may send.
inline constexpr std::size_t kMaxTextBytes = 64 * 1024;

// Carries out one MCP tool call of `caller` and reports it on the activity feed: a started
// event, then a completed or failed one, with the addressed agent as the peer. A call that
// fails is a result too, with the reason as its text.
[[nodiscard]] tools::messages::ToolResult call(State& state, const agents::SessionInfo& caller,
                                               std::string_view tool,
                                               const std::optional<json::Value>& arguments);

}  // namespace tessarin::cli::daemon::tool_calls
