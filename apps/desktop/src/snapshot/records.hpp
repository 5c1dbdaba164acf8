#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "account/records.hpp"
#include "activity.hpp"
#include "auth/session_records.hpp"
#include "convex/agent_views.hpp"
#include "error.hpp"
#include "json.hpp"
#include "runtime/records.hpp"
#include "setup/status.hpp"
#include "update/state.hpp"

// What the dashboard shows, as one record per part. Every key is always written, in the
// order of the members; absent values are null.
namespace tessarin::desktop::snapshot {

// The response policy under the page's keys.
struct PolicySnapshot {
  bool read_only = true;
  bool network_access = false;

  bool operator==(const PolicySnapshot&) const = default;
};

struct AccountSnapshot {
  bool configured = false;  // a WorkOS client id is available
  std::optional<auth::session::Profile> user;
  std::optional<std::string> error;

  bool operator==(const AccountSnapshot&) const = default;
};

struct WorkspaceSnapshot {
  bool available = false;  // the memberships were read during this snapshot
  std::optional<std::string> selected_id;
  std::optional<account::WorkspaceView> current;
  std::vector<account::WorkspaceView> memberships;
  std::optional<std::string> error;

  bool operator==(const WorkspaceSnapshot&) const = default;
};

enum class DaemonState { offline, starting, online, error };

struct DaemonSnapshot {
  DaemonState state = DaemonState::offline;
  std::string detail;
  std::optional<double> last_sync_at;  // written as null when not finite
  std::optional<std::string> last_sync_error;
  bool sign_in_required = false;
  std::optional<runtime::RuntimeAvailability> runtimes;  // none when no status was read
  std::vector<std::string> errors;
  std::optional<PolicySnapshot> effective_policy;

  bool operator==(const DaemonSnapshot&) const = default;
};

struct DesktopSnapshot {
  std::string app_version;
  std::filesystem::path config_path;
  bool autostart = false;
  PolicySnapshot policy;
  AccountSnapshot account;
  WorkspaceSnapshot workspace;
  DaemonSnapshot daemon;
  setup::status::SetupStatus setup;
  std::vector<convex::AgentView> agents;
  std::optional<std::string> agents_cursor;
  std::vector<convex::PingView> failed_pings;
  std::vector<tessarin::activity::ActivityEvent> activity;
  update::UpdateSnapshot update;
};

// Compact-ready JSON of the whole snapshot; fails when a path is not UTF-8.
[[nodiscard]] Result<json::Value> to_json(const DesktopSnapshot& snapshot);

[[nodiscard]] json::Value to_json(const PolicySnapshot& policy);
[[nodiscard]] json::Value to_json(const AccountSnapshot& account);
[[nodiscard]] json::Value to_json(const WorkspaceSnapshot& workspace);
[[nodiscard]] json::Value to_json(const DaemonSnapshot& daemon);

}  // namespace tessarin::desktop::snapshot
