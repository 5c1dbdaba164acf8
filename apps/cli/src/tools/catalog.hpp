#pragma once

#include <optional>
#include <string_view>

#include "json.hpp"

// The MCP tools with which agents on this machine coordinate. `tessarin mcp` lists them and
// the daemon carries them out, so both read this one table.
namespace tessarin::cli::tools::catalog {

// The names follow the skill file that the application installs for the agents.
enum class Tool { list_agents, ping_agent, ask_agent, read_answer, read_inbox, answer_ping };
constexpr auto json_enum(json::Tag<Tool>) {
  return json::names("list_agents", "ping_agent", "ask_agent", "read_answer", "read_inbox",
                     "answer_ping");
}

[[nodiscard]] std::optional<Tool> find(std::string_view name);

// The `tools` array of an MCP `tools/list` result: name, description and input schema.
[[nodiscard]] json::Value list();

// What the server tells an agent about the tools when it connects.
inline constexpr std::string_view kInstructions =
    "Coordinate with the other coding agents on this machine. list_agents shows who is there; "
    "ping_agent sends another agent a message to act on, and ask_agent a question; read_answer "
    "later gives the reply. Call read_inbox now and then to see what other agents sent you, "
    "and reply with answer_ping.";

}  // namespace tessarin::cli::tools::catalog
