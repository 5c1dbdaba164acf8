/*
 * Builds a connected backend client for a session: reads the deployment address, starts the client
 * without waiting for the network, installs the session's token callback, then starts a renewal
 * and returns both together.
 */
#include "convex/connect.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "auth/workos.hpp"

#include "build_settings.hpp"
#include "deployment.hpp"

namespace tessarin::convex {

Result<Connection> connect(const auth::session::Session& session, std::string token,
                           ConnectOptions options) {
  const std::optional<std::string> address = deployment::convex_url();
  // A build with no deployment address fails here, before any worker thread is started.
  if (!address)
    return Error::other("The tessarin backend is not configured in this build: no deployment address is set.");
  BackendClient client =
      TRY(BackendClient::build(*address, build_settings::kConvexClientId, std::move(options.client))
              .with_context([&] {
                return fmt::format("Failed to connect to Convex deployment {}.", *address);
              }));
  // The worker authenticates with this callback's unforced token once it handles the install.
  client.set_token_callback(session.auth_fetcher(std::move(token)));
  Renewal renewal =
      Renewal::start(session, client, options.renewal, std::move(options.refresh));
  return Connection{std::move(client), std::move(renewal)};
}

}  // namespace tessarin::convex
