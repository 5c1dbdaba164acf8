#pragma once

#include <string_view>

#include "commands/dispatch.hpp"
#include "managed_fwd.hpp"

// Which workspace the local daemon serves: the selection stored in `session.toml`. The
// daemon runs only while one is selected, so selecting restarts it and leaving the selected
// workspace stops it.
namespace tessarin::desktop::commands {

// Saves the trimmed id as the selection and restarts the daemon for it. Neither the sign-in
// nor the membership is checked: whether the daemon starts is the controller's decision. A
// failed restart leaves the new selection saved.
[[nodiscard]] Result<void> select(service::DaemonController& controller,
                                  std::string_view workspace_id);

// Takes the user out of the workspace on the backend, then clears the stored selection if it
// is exactly that workspace; true when it was cleared.
[[nodiscard]] Result<bool> leave(state::DesktopState& state, std::string_view workspace_id);

// `select_workspace` {workspaceId}.
[[nodiscard]] Result<Body> select_workspace(const Supplied& supplied, const Json& arguments);
// `leave_workspace` {workspaceId}: leaves, and stops the daemon when the selection went.
[[nodiscard]] Result<Body> leave_workspace(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
