/*
 * Runs the MCP server on standard input and output. serve reads lines and reply_to turns each into
 * at most one reply; requests go to a Session, which answers initialize, ping and tools/list
 * itself and forwards each tools/call to the daemon as an "mcp" request carrying the session id,
 * working directory, tool and arguments. The first initialize also starts a Presence that keeps
 * the session listed among the daemon's agents. Daemon failures come back to the client as error
 * tool results rather than JSON-RPC errors.
 */
#include "mcp_server/server.hpp"

#include <signal.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "daemon_process.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/setup.hpp"
#include "local_api/client.hpp"
#include "mcp_server/json_rpc.hpp"
#include "mcp_server/presence.hpp"
#include "mcp_server/stdio.hpp"
#include "tools/catalog.hpp"
#include "tools/messages.hpp"
#include "uuid.hpp"

namespace tessarin::cli::mcp_server::server {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin::cli::mcp_server::server", "tessarin::mcp"};

using tools::messages::McpBody;
using tools::messages::ToolResult;

// The MCP revisions we speak, newest first; a client asking for another gets the newest.
constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26",
                                                               "2024-11-05"};

// Sent as the tool result when the daemon's endpoint is found absent.
constexpr std::string_view kNoDaemon =
    "The tessarin daemon is not running, so no other agent can be reached now. Start the "
    "tessarin desktop application (or run `tessarin daemon`) and try again.";

struct ClientInfo {
  std::string name;
};
constexpr auto json_record(json::Tag<ClientInfo>) {
  return json::record("clientInfo", json::field<&ClientInfo::name>("name"));
}

struct InitializeParams {
  std::optional<std::string> protocol_version;
  std::optional<ClientInfo> client_info;
};
constexpr auto json_record(json::Tag<InitializeParams>) {
  return json::record("initialize params",
                      json::field<&InitializeParams::protocol_version>("protocolVersion"),
                      json::field<&InitializeParams::client_info>("clientInfo"));
}

struct CallParams {
  std::string name;
  std::optional<json::Value> arguments;
};
constexpr auto json_record(json::Tag<CallParams>) {
  return json::record("tools/call params", json::field<&CallParams::name>("name"),
                      json::field<&CallParams::arguments>("arguments"));
}

// Empty when the current directory cannot be read, for instance when it has been removed.
std::optional<std::string> working_directory() {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return cwd.string();
}

// Example: "2025-03-26" is returned as is; a missing or unknown revision yields "2025-06-18".
std::string_view negotiated(const std::optional<std::string>& requested) {
  for (const std::string_view version : kProtocolVersions)
    if (requested == version) return version;
  return kProtocolVersions.front();
}

class Session {
 public:
  json::Value handle(const json_rpc::Request& request) {
    if (request.method == "initialize") return initialize(request);
    // MCP's ping is answered with an empty result object.
    if (request.method == "ping") return json_rpc::result(request.id, json::Value::object());
    if (request.method == "tools/list")
      return json_rpc::result(request.id, {{"tools", tools::catalog::list()}});
    if (request.method == "tools/call") return call(request);
    return json_rpc::error(request.id, json_rpc::kMethodNotFound,
                           fmt::format("Method not found: {}", request.method));
  }

 private:
  // Only the first initialize starts presence, with a copy of the context as it stood then; a
  // later one still renames context_ for tool calls.
  json::Value initialize(const json_rpc::Request& request) {
    const Result<InitializeParams> params = json::read<InitializeParams>(request.params);
    if (!params) return invalid_params(request, params.error());
    if (params->client_info) context_.name = params->client_info->name;
    // No tool and no arguments: this identity is the presence request, not a tool call.
    if (!presence_) presence_.emplace(context_, identity(std::nullopt, std::nullopt));
    return json_rpc::result(
        request.id, {{"protocolVersion", std::string(negotiated(params->protocol_version))},
                     {"capabilities", {{"tools", {{"listChanged", false}}}}},
                     {"serverInfo", {{"name", "tessarin"}, {"version", build_settings::kVersion}}},
                     {"instructions", std::string(tools::catalog::kInstructions)}});
  }

  // An unknown tool is refused here as invalid params and never reaches the daemon.
  json::Value call(const json_rpc::Request& request) {
    const Result<CallParams> params = json::read<CallParams>(request.params);
    if (!params) return invalid_params(request, params.error());
    if (!tools::catalog::find(params->name))
      return json_rpc::error(request.id, json_rpc::kInvalidParams,
                             fmt::format("Unknown tool: {}", params->name));
    return json_rpc::result(request.id, json::write(forward(params->name, params->arguments)));
  }

  // One daemon request per call; any failure to reach or read the daemon becomes an error tool
  // result.
  ToolResult forward(const std::string& tool, const std::optional<json::Value>& arguments) {
    const local_api::model::request::Mcp call{context_, json::write(identity(tool, arguments))};
    const Result<json::Value> data = local_api::client::request(call);
    if (!data) {
      TESSARIN_WARN("A tool call did not reach the daemon.", {"tool", tool},
                    {"error", diagnostics::error(data.error())});
      // Tells a daemon that is not running apart from other failures, which keep their own error
      // chain.
      const bool absent = daemon_process::endpoint_absent(data.error());
      return tools::messages::text_result(absent ? std::string(kNoDaemon) : data.error().chain(),
                                          true);
    }
    // The daemon's data must read as a ToolResult.
    Result<ToolResult> result = json::read<ToolResult>(*data);
    if (!result)
      return tools::messages::text_result(
          "The tessarin daemon returned an unreadable tool result: " + result.error().chain(),
          true);
    return std::move(*result);
  }

  McpBody identity(std::optional<std::string> tool, std::optional<json::Value> arguments) const {
    return {session_, cwd_, std::move(tool), std::move(arguments)};
  }

  static json::Value invalid_params(const json_rpc::Request& request, const Error& error) {
    return json_rpc::error(request.id, json_rpc::kInvalidParams,
                           fmt::format("Invalid params: {}", error.chain()));
  }

  // A fresh random id per Session, sent with every request so the daemon ties presence and calls
  // together.
  const std::string session_ = uuid::v4_hex();
  const std::optional<std::string> cwd_ = working_directory();
  tessarin::mcp::context::ClientContext context_;
  std::optional<Presence> presence_;
};

// The reply to one line, if it needs one.
std::optional<json::Value> reply_to(Session& session, const stdio::Line& line) {
  if (std::holds_alternative<stdio::TooLong>(line))
    return json_rpc::error(
        json::Value(), json_rpc::kParseError,
        fmt::format("Parse error: a message is longer than {} bytes", stdio::kMaxLineBytes));
  const json_rpc::Incoming incoming = json_rpc::read(std::get<std::string>(line));
  if (const auto* request = std::get_if<json_rpc::Request>(&incoming))
    return session.handle(*request);
  if (const auto* refused = std::get_if<json_rpc::Refused>(&incoming))
    return json_rpc::error(refused->id, refused->code, refused->message);
  // Notifications and client replies need no answer.
  return std::nullopt;  // notifications and replies to us need no answer
}

// Ends normally when reader.next yields no line, at end of input; a read or write error ends it
// with that error.
Result<void> serve(Session& session) {
  stdio::LineReader reader;
  while (const std::optional<stdio::Line> line = TRY(reader.next())) {
    // Blank lines are skipped without a reply.
    if (std::holds_alternative<std::string>(*line) && std::get<std::string>(*line).empty())
      continue;
    if (const std::optional<json::Value> reply = reply_to(session, *line))
      TRY(stdio::write_line(json::to_compact(*reply)));
  }
  return {};
}

}  // namespace

// Returns 1 when serving stopped on an error, after logging it, and 0 at end of input.
int run() {
  diagnostics::init(diagnostics::ProcessKind::Mcp);
  // A client that closes our output must not kill us mid-call; the write fails instead.
  ::signal(SIGPIPE, SIG_IGN);
  Session session;
  const Result<void> served = serve(session);
  if (!served) {
    TESSARIN_ERROR("The MCP server stopped.", {"error", diagnostics::error(served.error())});
    return 1;
  }
  return 0;
}

}  // namespace tessarin::cli::mcp_server::server
