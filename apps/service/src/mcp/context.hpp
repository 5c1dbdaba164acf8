#pragma once

#include <optional>
#include <string>

#include "json.hpp"

namespace tessarin::mcp::context {

// Who the calling agent client is, as an "mcp" request carries it to the daemon.
struct ClientContext {
  std::optional<std::string> name;
  std::optional<std::string> codex_thread_id;
  std::optional<std::string> claude_session_id;

  bool operator==(const ClientContext&) const = default;
};

constexpr auto json_record(json::Tag<ClientContext>) {
  return json::record("ClientContext", json::field<&ClientContext::name>("name"),
                      json::field<&ClientContext::codex_thread_id>("codexThreadId"),
                      json::field<&ClientContext::claude_session_id>("claudeSessionId"));
}

}  // namespace tessarin::mcp::context
