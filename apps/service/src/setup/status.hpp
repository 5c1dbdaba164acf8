#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "json.hpp"
#include "setup/layout.hpp"

// How far this machine's user-scope setup has come: the command-line tool and, for each
// agent tool, whether it is used here, whether its MCP entry and its skill file exist. It
// only looks (no writing, no child processes), as the dashboard asks for it every few
// seconds.
namespace tessarin::setup::status {

struct CliStatus {
  // The chosen path is a regular file (links followed) with an execute bit.
  bool installed = false;
  // The chosen path, also when nothing is installed there.
  std::filesystem::path path;
  // The first `tessarin` on `PATH` when it is another file, which a shell would run instead.
  std::optional<std::filesystem::path> shadowed_by;
  // Set only when the installation record cannot be read.
  std::optional<std::string> error;
};

struct AgentStatus {
  std::string id;
  std::string name;
  // The agent tool is used on this machine.
  bool installed = false;
  bool mcp_installed = false;
  std::filesystem::path mcp_path;
  bool skill_installed = false;
  std::filesystem::path skill_path;
  // Why the MCP configuration could not be inspected.
  std::optional<std::string> error;
};

struct SetupStatus {
  // The tool is installed and every detected agent tool has its MCP entry.
  bool complete = false;
  CliStatus cli;
  // One per agent tool, in table order.
  std::vector<AgentStatus> agents;

  // Adds the agent tools that the daemon can run (never clears a detection) and recomputes
  // `complete`.
  void include_detected_agents(bool codex_available, bool claude_available);
};

constexpr auto json_record(json::Tag<CliStatus>) {
  return json::record("CliStatus", json::field<&CliStatus::installed>("installed"),
                      json::field<&CliStatus::path>("path"),
                      json::field<&CliStatus::shadowed_by>("shadowedBy"),
                      json::field<&CliStatus::error>("error"));
}

constexpr auto json_record(json::Tag<AgentStatus>) {
  return json::record("AgentStatus", json::field<&AgentStatus::id>("id"),
                      json::field<&AgentStatus::name>("name"),
                      json::field<&AgentStatus::installed>("installed"),
                      json::field<&AgentStatus::mcp_installed>("mcpInstalled"),
                      json::field<&AgentStatus::mcp_path>("mcpPath"),
                      json::field<&AgentStatus::skill_installed>("skillInstalled"),
                      json::field<&AgentStatus::skill_path>("skillPath"),
                      json::field<&AgentStatus::error>("error"));
}

constexpr auto json_record(json::Tag<SetupStatus>) {
  return json::record("SetupStatus", json::field<&SetupStatus::complete>("complete"),
                      json::field<&SetupStatus::cli>("cli"),
                      json::field<&SetupStatus::agents>("agents"));
}

// Reads `HOME` and `PATH` itself; fails only without a usable home directory.
[[nodiscard]] Result<SetupStatus> status();

// Never fails: what cannot be looked at counts as not there.
[[nodiscard]] AgentStatus agent_status(const layout::Agent& agent,
                                       const std::filesystem::path& home,
                                       const std::optional<std::string>& path_value,
                                       bool include_system);

// Compact; fails on a path that is not UTF-8.
[[nodiscard]] Result<json::Value> to_json(const SetupStatus& status);

}  // namespace tessarin::setup::status
