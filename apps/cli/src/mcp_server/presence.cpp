#include "mcp_server/presence.hpp"

#include <chrono>

#include "local_api/client.hpp"
#include "runtime/sleep.hpp"

namespace tessarin::cli::mcp_server {
namespace {

namespace client = local_api::client;
using Clock = std::chrono::steady_clock;

// How soon a session shows again after the daemon came back.
constexpr std::chrono::seconds kRetry{2};
// How often the held connection looks whether the session is ending.
constexpr std::chrono::milliseconds kTick{250};
// A daemon that does not take the request within this is treated as absent for now.
constexpr client::Timings kTimings{std::chrono::seconds(5), std::chrono::seconds(5),
                                   std::chrono::seconds(5)};

// Holds the connection until the daemon ends it or the session ends.
void hold(client::LocalStream& stream, const std::stop_token& stop) {
  using Outcome =
      std::variant<json::Value, client::LocalStream::Ended, client::LocalStream::DeadlinePassed>;
  while (!stop.stop_requested()) {
    const Result<Outcome> outcome = stream.next_until<json::Value>(Clock::now() + kTick);
    if (!outcome || std::holds_alternative<client::LocalStream::Ended>(*outcome)) return;
  }
}

void keep(const std::stop_token& stop, const local_api::model::LocalRequest& request) {
  while (!stop.stop_requested()) {
    Result<client::LocalStream> stream = client::subscribe(request, kTimings);
    if (stream) hold(*stream, stop);
    (void)runtime::sleep_for(kRetry, stop);
  }
}

}  // namespace

Presence::Presence(tessarin::mcp::context::ClientContext context, tools::messages::McpBody session)
    : thread_([request = local_api::model::LocalRequest(local_api::model::request::Mcp{
                   std::move(context), json::write(session)})](const std::stop_token& stop) {
        keep(stop, request);
      }) {}

}  // namespace tessarin::cli::mcp_server
