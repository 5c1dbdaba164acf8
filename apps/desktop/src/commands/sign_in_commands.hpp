#pragma once

#include "commands/dispatch.hpp"

namespace tessarin::desktop::commands {

// `sign_in_start`: starts a device sign-in; the page gets the code to show, never the
// device code itself.
[[nodiscard]] Result<Body> sign_in_start(const Supplied& supplied, const Json& arguments);
// `sign_in_poll`: one poll; a completed sign-in wakes the update watch. A failure may be
// retried while the login is still pending.
[[nodiscard]] Result<Body> sign_in_poll(const Supplied& supplied, const Json& arguments);
// `sign_in_cancel`: forgets the pending sign-in.
[[nodiscard]] Result<Body> sign_in_cancel(const Supplied& supplied, const Json& arguments);
// `sign_out`: stops the daemon, drops the connection and any pending sign-in, then removes
// the saved sign-in. A failed stop leaves the user signed in.
[[nodiscard]] Result<Body> sign_out(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
