#pragma once

#include "commands/dispatch.hpp"

namespace tessarin::desktop::commands {

// `restart_daemon`: stops any running daemon and starts it again under the controller's
// rules.
[[nodiscard]] Result<Body> restart_daemon(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
