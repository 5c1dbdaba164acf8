#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convex/agent_views.hpp"
#include "json.hpp"
#include "policy.hpp"
#include "runtime/records.hpp"

namespace tessarin::daemon {

// The data of the daemon's reply to "status". Every key may be missing and then gives the
// member's default; null is accepted only where the member is optional.
struct DaemonStatus {
  std::string workspace_id;
  std::optional<policy::ResponsePolicy> effective_policy;
  std::optional<double> last_sync_at;  // milliseconds since the Unix epoch
  std::optional<std::string> last_sync_error;
  bool sign_in_required = false;  // the daemon's sign-in has expired
  runtime::RuntimeAvailability runtimes;
  std::vector<convex::PingView> failed_pings;  // failed, or delivery unconfirmed
  std::optional<std::string> failed_pings_error;

  bool operator==(const DaemonStatus&) const = default;
};

constexpr auto json_record(json::Tag<DaemonStatus>) {
  return json::record("DaemonStatus", json::ArrayForm::accept,
                      json::defaulted<&DaemonStatus::workspace_id>("workspaceId"),
                      json::defaulted<&DaemonStatus::effective_policy>("effectivePolicy"),
                      json::defaulted<&DaemonStatus::last_sync_at>("lastSyncAt"),
                      json::defaulted<&DaemonStatus::last_sync_error>("lastSyncError"),
                      json::defaulted<&DaemonStatus::sign_in_required>("signInRequired"),
                      json::defaulted<&DaemonStatus::runtimes>("runtimes"),
                      json::defaulted<&DaemonStatus::failed_pings>("failedPings"),
                      json::defaulted<&DaemonStatus::failed_pings_error>("failedPingsError"));
}

}  // namespace tessarin::daemon
