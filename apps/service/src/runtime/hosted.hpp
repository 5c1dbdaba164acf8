/*
 * Declares the record for one hosted agent session and its JSON mapping, with camelCase keys on
 * the wire.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json.hpp"
#include "runtime/records.hpp"

namespace tessarin::runtime::hosted {

// One agent session that a reporter hosts, as a "reportAgents" request carries it.
struct HostedAgent {
  std::string session_id;
  std::string name;
  std::optional<std::string> description;
  std::string cwd;
  std::string current_work;
  RuntimeStatus status = RuntimeStatus::idle;
  std::uint64_t last_active_at = 0;  // milliseconds since the Unix epoch

  bool operator==(const HostedAgent&) const = default;
};

// Maps each member to its camelCase wire key, so `session_id` travels as `sessionId`. Unlike the
// policy record, no unknown-key or array-form option is passed here.
constexpr auto json_record(json::Tag<HostedAgent>) {
  return json::record("HostedAgent", json::field<&HostedAgent::session_id>("sessionId"),
                      json::field<&HostedAgent::name>("name"),
                      json::field<&HostedAgent::description>("description"),
                      json::field<&HostedAgent::cwd>("cwd"),
                      json::field<&HostedAgent::current_work>("currentWork"),
                      json::field<&HostedAgent::status>("status"),
                      json::field<&HostedAgent::last_active_at>("lastActiveAt"));
}

}  // namespace tessarin::runtime::hosted
