#pragma once

#include <filesystem>

#include "commands/dispatch.hpp"

// Putting the service on the user's machine: the command-line tool from the application's
// resources, and the agent tools' integration with the response policy.
namespace tessarin::desktop::commands {

// Which agent-tool integrations `install_integrations` writes.
struct IntegrationSelection {
  bool install_mcp = false;
  bool install_skills = false;
};

// The response policy to save and push to a running daemon.
struct PolicyRequest {
  bool read_only = false;
  bool network_access = false;
};

// The argument `request` of `install_integrations`. Read strictly: every key required, each
// leaf a boolean, and a repeated or unknown key refuses the call.
struct IntegrationRequest {
  IntegrationSelection integrations;
  PolicyRequest policy;
};

// The result of `install_cli`.
struct InstallCliReport {
  std::filesystem::path path;  // always the default location
};

// `install_cli`: installs the tool's copy at the default location unless a tool there is as
// new, records that location, then makes sure the daemon runs. A daemon that cannot start
// is no failure of the command: it shows in the controller's status.
[[nodiscard]] Result<Body> install_cli(const Supplied& supplied, const Json& arguments);
// `install_integrations` {request}: writes the policy and the asked-for integrations in the
// user scope, then pushes the policy to a running daemon; gives the install report.
[[nodiscard]] Result<Body> install_integrations(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
