#pragma once

#include "commands/dispatch.hpp"

namespace tessarin::desktop::commands {

// `refresh_memberships`: asks the backend to record the signed-in user, so that the next
// snapshot shows the memberships it has now.
[[nodiscard]] Result<Body> refresh_memberships(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
