#pragma once

#include <optional>
#include <string>

#include "json.hpp"
#include "runtime/records.hpp"

namespace tessarin::convex {

// The daemon's agent and ping records, passed on to the dashboard unchanged: nothing here is
// checked beyond its JSON type. Times are milliseconds since the Unix epoch.

// An agent's live state in its runtime.
struct AgentRuntimeView {
  std::string thread_id;
  std::string cwd;
  std::string current_work;  // may be empty
  std::optional<std::string> embedding_status;
  std::optional<std::string> embedding_error;
  std::string status;  // "working", "idle" and "error" are the ones the dashboard knows
  double last_seen_at = 0;
  double last_active_at = 0;

  bool operator==(const AgentRuntimeView&) const = default;
};

constexpr auto json_record(json::Tag<AgentRuntimeView>) {
  return json::record("AgentRuntimeView", json::ArrayForm::accept,
                      json::field<&AgentRuntimeView::thread_id>("threadId"),
                      json::field<&AgentRuntimeView::cwd>("cwd"),
                      json::field<&AgentRuntimeView::current_work>("currentWork"),
                      json::field<&AgentRuntimeView::embedding_status>("embeddingStatus"),
                      json::field<&AgentRuntimeView::embedding_error>("embeddingError"),
                      json::field<&AgentRuntimeView::status>("status"),
                      json::field<&AgentRuntimeView::last_seen_at>("lastSeenAt"),
                      json::field<&AgentRuntimeView::last_active_at>("lastActiveAt"));
}

// One agent of the workspace.
struct AgentView {
  std::string id;
  std::string workspace_id;
  std::string name;
  std::optional<std::string> description;
  double created_at = 0;
  std::optional<AgentRuntimeView> runtime;  // absent when the agent has no live state

  bool operator==(const AgentView&) const = default;
};

constexpr auto json_record(json::Tag<AgentView>) {
  return json::record("AgentView", json::ArrayForm::accept, json::field<&AgentView::id>("id"),
                      json::field<&AgentView::workspace_id>("workspaceId"),
                      json::field<&AgentView::name>("name"),
                      json::field<&AgentView::description>("description"),
                      json::field<&AgentView::created_at>("createdAt"),
                      json::field<&AgentView::runtime>("runtime"));
}

// One ping, a message from one agent to another.
struct PingView {
  std::string id;
  runtime::PingKind kind = runtime::PingKind::ask;
  std::string sender_agent_id;
  std::string sender_name;
  std::string recipient_agent_id;
  std::string recipient_name;
  std::string message;
  std::string status;  // "unknown" means the delivery is unconfirmed
  std::string delivery_status;
  double created_at = 0;
  std::optional<double> delivered_at;
  std::optional<std::string> response;
  std::optional<std::string> response_thread_id;
  std::optional<double> responded_at;
  std::optional<std::string> error;
  std::optional<double> acknowledged_at;
  std::optional<double> sender_acknowledged_at;

  bool operator==(const PingView&) const = default;
};

constexpr auto json_record(json::Tag<PingView>) {
  return json::record(
      "PingView", json::ArrayForm::accept, json::field<&PingView::id>("id"),
      json::field<&PingView::kind>("kind"),
      json::field<&PingView::sender_agent_id>("senderAgentId"),
      json::field<&PingView::sender_name>("senderName"),
      json::field<&PingView::recipient_agent_id>("recipientAgentId"),
      json::field<&PingView::recipient_name>("recipientName"),
      json::field<&PingView::message>("message"), json::field<&PingView::status>("status"),
      json::field<&PingView::delivery_status>("deliveryStatus"),
      json::field<&PingView::created_at>("createdAt"),
      json::field<&PingView::delivered_at>("deliveredAt"),
      json::field<&PingView::response>("response"),
      json::field<&PingView::response_thread_id>("responseThreadId"),
      json::field<&PingView::responded_at>("respondedAt"), json::field<&PingView::error>("error"),
      json::field<&PingView::acknowledged_at>("acknowledgedAt"),
      json::field<&PingView::sender_acknowledged_at>("senderAcknowledgedAt"));
}

}  // namespace tessarin::convex
