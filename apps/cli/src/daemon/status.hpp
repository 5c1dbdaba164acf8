#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convex/agent_views.hpp"
#include "daemon.hpp"
#include "error.hpp"
#include "policy.hpp"

// The daemon's answer to "status". This daemon does not talk to the backend, so the status
// never carries sync figures.
namespace tessarin::cli::daemon::status {

// The workspace from the session file (or `TESSARIN_WORKSPACE`); empty when none is chosen.
[[nodiscard]] Result<std::string> workspace_id();

// `applied` is the policy of the last "applyPolicy"; without one, `config.toml` tells, and
// without that file the default policy.
[[nodiscard]] Result<tessarin::daemon::DaemonStatus> current(
    const std::optional<policy::ResponsePolicy>& applied,
    std::vector<convex::PingView> failed_pings);

}  // namespace tessarin::cli::daemon::status
