#pragma once

// Opens the backend connection of a signed-in session: the client for the deployment
// address, authenticated through the session's token callback, and its renewal task.

#include <string>

#include "auth/session.hpp"
#include "convex/client.hpp"
#include "convex/renewal.hpp"
#include "error.hpp"

namespace tessarin::convex {

struct ConnectOptions {
  ClientOptions client{};
  RenewalTimings renewal{};
  // Stands in for WorkOS when set.
  auth::session::Refresh refresh{};
};

struct Connection {
  BackendClient client;
  Renewal renewal;
};

// Does not wait for the network: fails only when no deployment address is configured or the
// address cannot be used. `token` is the first access token the client authenticates with.
[[nodiscard]] Result<Connection> connect(const auth::session::Session& session, std::string token,
                                         ConnectOptions options = {});

}  // namespace tessarin::convex
