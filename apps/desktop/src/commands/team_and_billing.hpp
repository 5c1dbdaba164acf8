#pragma once

#include "commands/dispatch.hpp"

// Creating workspaces and paid teams, and the billing pages, through the signed-in account.
// The page gets null on success: neither a new workspace's id nor an address reaches it.
namespace tessarin::desktop::commands {

// `create_workspace` {teamId, name}: creates the workspace and selects it as
// `select_workspace` does, restarting the daemon.
[[nodiscard]] Result<Body> create_workspace(const Supplied& supplied, const Json& arguments);
// `create_team` {name, convertIndividual}: starts the purchase and opens its checkout page.
[[nodiscard]] Result<Body> create_team(const Supplied& supplied, const Json& arguments);
// `open_billing` {workspaceId?}: opens the billing page of the workspace's team, or the
// user's own for a personal workspace or without an id.
[[nodiscard]] Result<Body> open_billing(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
