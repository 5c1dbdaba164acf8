#pragma once

#include "commands/dispatch.hpp"

namespace tessarin::desktop::commands {

// `desktop_snapshot` (`agentCursor`): everything the dashboard shows, with the page of
// agents that the cursor names (the first when none).
[[nodiscard]] Result<Body> desktop_snapshot(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
