#pragma once

#include "commands/dispatch.hpp"

namespace tessarin::desktop::commands {

// `quit_after_uninstall`: ends the application once a clean uninstall has completed.
[[nodiscard]] Result<Body> quit_after_uninstall(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
