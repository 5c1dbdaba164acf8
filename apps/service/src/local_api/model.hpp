#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convex/agent_views.hpp"
#include "json.hpp"
#include "mcp/context.hpp"
#include "policy.hpp"
#include "runtime/hosted.hpp"
#include "runtime/records.hpp"

namespace tessarin::local_api::model {

// The kinds of request to the daemon, each with its own keys in order. This application
// sends the first six; the rest are only shaped here, for the daemon's other clients.
namespace request {

struct Probe {};
struct Status {};
struct Shutdown {};
struct ApplyPolicy {
  policy::ResponsePolicy policy;
};
struct Agents {
  std::optional<std::string> cursor;  // written as null for the first page
};
struct Activity {};
struct Mcp {
  mcp::context::ClientContext context;
  json::Value body;
};
struct McpTools {};
struct ReportAgents {
  runtime::Provider provider = runtime::Provider::codex;
  std::string reporter;
  std::vector<runtime::hosted::HostedAgent> agents;
};
struct HostedPings {
  std::string reporter;
};
struct HostedPingFailed {
  std::string ping_id;
  std::string error;
};

constexpr auto json_record(json::Tag<Probe>) {
  return json::record("Probe");
}
constexpr auto json_record(json::Tag<Status>) {
  return json::record("Status");
}
constexpr auto json_record(json::Tag<Shutdown>) {
  return json::record("Shutdown");
}
constexpr auto json_record(json::Tag<ApplyPolicy>) {
  return json::record("ApplyPolicy", json::field<&ApplyPolicy::policy>("policy"));
}
constexpr auto json_record(json::Tag<Agents>) {
  return json::record("Agents", json::field<&Agents::cursor>("cursor"));
}
constexpr auto json_record(json::Tag<Activity>) {
  return json::record("Activity");
}
constexpr auto json_record(json::Tag<Mcp>) {
  return json::record("Mcp", json::field<&Mcp::context>("context"),
                      json::field<&Mcp::body>("body"));
}
constexpr auto json_record(json::Tag<McpTools>) {
  return json::record("McpTools");
}
constexpr auto json_record(json::Tag<ReportAgents>) {
  return json::record("ReportAgents", json::field<&ReportAgents::provider>("provider"),
                      json::field<&ReportAgents::reporter>("reporter"),
                      json::field<&ReportAgents::agents>("agents"));
}
constexpr auto json_record(json::Tag<HostedPings>) {
  return json::record("HostedPings", json::field<&HostedPings::reporter>("reporter"));
}
constexpr auto json_record(json::Tag<HostedPingFailed>) {
  return json::record("HostedPingFailed", json::field<&HostedPingFailed::ping_id>("pingId"),
                      json::field<&HostedPingFailed::error>("error"));
}

}  // namespace request

// One request to the daemon, tagged by `command`.
using LocalRequest =
    std::variant<request::Probe, request::Status, request::Shutdown, request::ApplyPolicy,
                 request::Agents, request::Activity, request::Mcp, request::McpTools,
                 request::ReportAgents, request::HostedPings, request::HostedPingFailed>;

// The `command` value that names the request's kind.
[[nodiscard]] std::string_view command(const LocalRequest& request);
// The request as a JSON object: `command` first, then the kind's own keys in order.
[[nodiscard]] json::Value write_request(const LocalRequest& request);
// The daemon's side: a request object, `command` anywhere among its members. Keys the kind
// does not know (the request line's `protocolVersion`, `cancelOnDisconnect`, `trace`) are
// skipped.
[[nodiscard]] Result<LocalRequest> read_request(const json::Value& value);

// The daemon's answer, told apart by its `status` member ("ok" or "error").
struct LocalReply {
  struct Ok {
    json::Value data;  // required; null is a value
  };
  struct Error {
    std::string message;
  };

  std::variant<Ok, Error> outcome;
};

constexpr auto json_record(json::Tag<LocalReply::Ok>) {
  return json::record("variant LocalReply::Ok", json::ArrayForm::accept,
                      json::field<&LocalReply::Ok::data>("data"));
}
constexpr auto json_record(json::Tag<LocalReply::Error>) {
  return json::record("variant LocalReply::Error", json::ArrayForm::accept,
                      json::field<&LocalReply::Error::message>("message"));
}

// The daemon's side: `status` first, then the variant's own key.
[[nodiscard]] json::Value write_reply(const LocalReply& reply);

// One page of the workspace's agents: the data of the daemon's reply to "agents". Only read;
// the cursor is opaque and goes back to the daemon to ask for the next page.
struct AgentPage {
  std::vector<convex::AgentView> agents;
  std::optional<std::string> cursor;  // absent on the last page

  bool operator==(const AgentPage&) const = default;
};

constexpr auto json_record(json::Tag<AgentPage>) {
  return json::record("AgentPage", json::ArrayForm::accept,
                      json::field<&AgentPage::agents>("agents"),
                      json::field<&AgentPage::cursor>("cursor"));
}

}  // namespace tessarin::local_api::model

namespace tessarin::json {

// The tag may stand anywhere in the object; the array form is the tag, then the variant's
// one value.
template <>
struct Codec<local_api::model::LocalReply> {
  static Result<local_api::model::LocalReply> read(const Value& value);
};

}  // namespace tessarin::json
