#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace tessarin::convex {

// The backend's WebSocket address for a deployment address: "http" or "ws" becomes "ws",
// "https" or "wss" becomes "wss", the path becomes "/api/sync", and the rest stays. Because
// the access token travels over this connection, an unencrypted scheme is allowed only for a
// loopback host (127.0.0.0/8, ::1 or localhost), where a local test server runs.
[[nodiscard]] Result<std::string> sync_url(std::string_view deployment_address);

}  // namespace tessarin::convex
