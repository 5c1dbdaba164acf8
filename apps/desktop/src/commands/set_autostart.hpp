#pragma once

#include "commands/dispatch.hpp"

namespace tessarin::desktop::commands {

// `set_autostart` (`enabled`): writes or removes the launch-at-login entry.
[[nodiscard]] Result<Body> set_autostart(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
