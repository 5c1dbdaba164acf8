#pragma once

#include "commands/dispatch.hpp"

namespace tessarin::desktop::commands {

// Installs the downloaded update and restarts into it; on success the page gets no answer.
[[nodiscard]] Result<Body> apply_update(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
