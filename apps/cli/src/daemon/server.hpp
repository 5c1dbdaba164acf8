#pragma once

// `tessarin daemon`: serves the local API on `service.sock` in the state directory, one
// request per connection, until a "shutdown" request or a termination signal.
namespace tessarin::cli::daemon::server {

// Gives the exit status: 0 after a clean stop, 1 when the daemon could not start.
[[nodiscard]] int run();

}  // namespace tessarin::cli::daemon::server
