#pragma once

#include "commands/dispatch.hpp"

namespace tessarin::desktop::commands {

// The clean uninstall, with everything that would bring the service back switched off.
[[nodiscard]] Result<Body> uninstall_tessarin(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
