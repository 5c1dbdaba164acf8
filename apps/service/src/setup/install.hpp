#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json.hpp"
#include "policy.hpp"
#include "setup/layout.hpp"

// Connecting the service to the agent tools: the response policy, the skill files, the MCP
// entries and, in the user scope, Claude Code's acceptance of cross-session messages.
namespace tessarin::setup::install {

inline constexpr std::string_view kDaemonNote =
    "The daemon runs as the signed-in tessarin user; sign in with `tessarin login` or the "
    "desktop app and pick a workspace.";
inline constexpr std::string_view kMcpNote =
    "Codex and Claude use `tessarin mcp`; the signed-in daemon supplies authentication without "
    "exposing credentials to agents.";

struct InstallOptions {
  // Project scope only; the current directory when absent.
  std::optional<std::filesystem::path> project_dir = std::nullopt;
  bool read_only = false;
  bool network_access = false;
  layout::Scope scope = layout::Scope::User;
  // The MCP entries and, in the user scope, the Claude setting.
  bool mcp = false;
  bool skills = false;
};

struct InstallReport {
  layout::Scope scope = layout::Scope::User;
  // The resolved project directory; absent in the user scope.
  std::optional<std::filesystem::path> project_dir;
  bool mcp = false;
  policy::ResponsePolicy response_policy;
  std::filesystem::path config_path;
  // Every file written, in the order of writing.
  std::vector<std::filesystem::path> installed;
  std::vector<std::string> notes;
};

constexpr auto json_record(json::Tag<InstallReport>) {
  return json::record("InstallReport", json::field<&InstallReport::scope>("scope"),
                      json::field<&InstallReport::project_dir>("projectDir"),
                      json::field<&InstallReport::mcp>("mcp"),
                      json::field<&InstallReport::response_policy>("responsePolicy"),
                      json::field<&InstallReport::config_path>("configPath"),
                      json::field<&InstallReport::installed>("installed"),
                      json::field<&InstallReport::notes>("notes"));
}

// Stops at the first failure; what was written before it stays. Running it again with the
// same options writes the same files again, except the Claude settings, already recorded.
[[nodiscard]] Result<InstallReport> install(const InstallOptions& options);

// Fails on a path that is not UTF-8.
[[nodiscard]] Result<json::Value> to_json(const InstallReport& report);

}  // namespace tessarin::setup::install
