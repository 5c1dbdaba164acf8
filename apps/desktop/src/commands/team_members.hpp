#pragma once

#include "commands/dispatch.hpp"

// The members of a team workspace, for the page's management panel. The workspace id goes to
// the backend as received, and the backend alone decides who may read or change what.
namespace tessarin::desktop::commands {

// `workspace_members` {workspaceId}: {team, workspace}, each in the backend's order.
[[nodiscard]] Result<Body> workspace_members(const Supplied& supplied, const Json& arguments);
// `set_workspace_members` {workspaceId, userIds}: makes exactly these users the members.
[[nodiscard]] Result<Body> set_workspace_members(const Supplied& supplied, const Json& arguments);
// `management_token` {workspaceId}: a fresh token for the identity provider's widget, passed
// on untouched and never logged.
[[nodiscard]] Result<Body> management_token(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
