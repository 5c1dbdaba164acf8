#pragma once

#include "commands/dispatch.hpp"

// The page's log records and the log export.
namespace tessarin::desktop::commands {

[[nodiscard]] Result<Body> client_log(const Supplied& supplied, const Json& arguments);
[[nodiscard]] Result<Body> export_logs(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
