#pragma once

#include "commands/dispatch.hpp"

namespace tessarin::desktop::commands {

// The body of a command whose work this build does not have yet: every call fails with a
// command error that says so, whatever its arguments.
[[nodiscard]] Result<Body> not_available(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
