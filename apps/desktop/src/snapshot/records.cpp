/*
 * Describes how each dashboard snapshot record maps to JSON. Every json_record lists a record's
 * members with their camelCase keys, and json::write turns a record into a value through these
 * descriptions. to_json for the whole snapshot checks the config path first, converts the setup
 * status, which can fail, and then assembles one object from the parts.
 */
#include "snapshot/records.hpp"

#include "account/records_json.hpp"
#include "auth/profile_json.hpp"
#include "setup/report_paths.hpp"

namespace tessarin::desktop::update {

// Defined in the update namespace beside UpdateSnapshot, so that json::write can find it when the
// snapshot's update field is written.
constexpr auto json_record(json::Tag<UpdateSnapshot>) {
  return json::record("UpdateSnapshot", json::field<&UpdateSnapshot::ready>("ready"),
                      json::field<&UpdateSnapshot::error>("error"));
}

}  // namespace tessarin::desktop::update

namespace tessarin::desktop::snapshot {

// Found by argument-dependent lookup, so they live in the records' own namespace.
constexpr auto json_record(json::Tag<PolicySnapshot>) {
  // Keys are the page's camelCase names, while the C++ members keep snake_case.
  return json::record("PolicySnapshot", json::field<&PolicySnapshot::read_only>("readOnly"),
                      json::field<&PolicySnapshot::network_access>("networkAccess"));
}

constexpr auto json_record(json::Tag<AccountSnapshot>) {
  return json::record("AccountSnapshot", json::field<&AccountSnapshot::configured>("configured"),
                      json::field<&AccountSnapshot::user>("user"),
                      json::field<&AccountSnapshot::error>("error"));
}

constexpr auto json_record(json::Tag<WorkspaceSnapshot>) {
  return json::record("WorkspaceSnapshot",
                      json::field<&WorkspaceSnapshot::available>("available"),
                      json::field<&WorkspaceSnapshot::selected_id>("selectedId"),
                      json::field<&WorkspaceSnapshot::current>("current"),
                      json::field<&WorkspaceSnapshot::memberships>("memberships"),
                      json::field<&WorkspaceSnapshot::error>("error"));
}

// The names are listed in the enumerators' order, offline to error.
constexpr auto json_enum(json::Tag<DaemonState>) {
  return json::names("offline", "starting", "online", "error");
}

// Eight keys in member order. effectivePolicy is written through the PolicySnapshot description
// when present and as null otherwise.
constexpr auto json_record(json::Tag<DaemonSnapshot>) {
  return json::record("DaemonSnapshot", json::field<&DaemonSnapshot::state>("state"),
                      json::field<&DaemonSnapshot::detail>("detail"),
                      json::field<&DaemonSnapshot::last_sync_at>("lastSyncAt"),
                      json::field<&DaemonSnapshot::last_sync_error>("lastSyncError"),
                      json::field<&DaemonSnapshot::sign_in_required>("signInRequired"),
                      json::field<&DaemonSnapshot::runtimes>("runtimes"),
                      json::field<&DaemonSnapshot::errors>("errors"),
                      json::field<&DaemonSnapshot::effective_policy>("effectivePolicy"));
}

// Each of these overloads only forwards to json::write with the record descriptions above.
json::Value to_json(const PolicySnapshot& policy) {
  return json::write(policy);
}

json::Value to_json(const AccountSnapshot& account) {
  return json::write(account);
}

json::Value to_json(const WorkspaceSnapshot& workspace) {
  return json::write(workspace);
}

// A time that is not finite comes out as null: the JSON writer has no other form for it.
json::Value to_json(const DaemonSnapshot& daemon) {
  return json::write(daemon);
}

Result<json::Value> to_json(const DesktopSnapshot& snapshot) {
  // A config path that is not UTF-8 fails the whole conversion before any part is built.
  TRY(setup::report_paths::require_utf8(snapshot.config_path));
  // In this object the setup status is the only part whose conversion can fail, so it is converted
  // before the object is built.
  json::Value setup = TRY(setup::status::to_json(snapshot.setup));
  // The remaining parts cannot fail. The four dashboard records go through their own to_json, and
  // the rest go straight through json::write.
  return json::Value{
      {"appVersion", snapshot.app_version},
      {"configPath", json::write(snapshot.config_path)},
      {"autostart", snapshot.autostart},
      {"policy", to_json(snapshot.policy)},
      {"account", to_json(snapshot.account)},
      {"workspace", to_json(snapshot.workspace)},
      {"daemon", to_json(snapshot.daemon)},
      {"setup", std::move(setup)},
      {"agents", json::write(snapshot.agents)},
      {"agentsCursor", json::write(snapshot.agents_cursor)},
      {"failedPings", json::write(snapshot.failed_pings)},
      {"activity", json::write(snapshot.activity)},
      {"update", json::write(snapshot.update)},
  };
}

}  // namespace tessarin::desktop::snapshot
