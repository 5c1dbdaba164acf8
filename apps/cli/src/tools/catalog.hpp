#pragma once

#include <optional>
#include <string_view>

#include "json.hpp"

// The MCP tools with which agents on this machine coordinate. `tessarin mcp` lists them and
// the daemon carries them out, so both read this one table.
namespace tessarin::cli::tools::catalog {

enum class Tool { list_agents, ping_agent, ask_agent, read_answer, read_inbox, answer_question };
constexpr auto json_enum(json::Tag<Tool>) {
  return json::names("list_agents", "ping_agent", "ask_agent", "read_answer", "read_inbox",
                     "answer_question");
}

[[nodiscard]] std::optional<Tool> find(std::string_view name);

// The `tools` array of an MCP `tools/list` result: name, description and input schema.
[[nodiscard]] json::Value list();

// What the server tells an agent about the tools when it connects.
inline constexpr std::string_view kInstructions =
    "Coordinate with the other coding agents on this machine. list_agents shows who is there; "
    "ping_agent sends a message that needs no reply; ask_agent sends a question, and "
    "read_answer later gives its answer. Call read_inbox now and then to see what other "
    "agents sent you, and reply to their questions with answer_question.";

}  // namespace tessarin::cli::tools::catalog
