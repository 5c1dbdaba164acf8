#pragma once

#include <string_view>

#include "error.hpp"
#include "managed_fwd.hpp"

namespace tessarin::auth::workos {
struct DeviceLogin;
}  // namespace tessarin::auth::workos

// The WorkOS device sign-in on behalf of the dashboard: the one pending login, and polls
// that finish the sign-in once the user approved the code. The dashboard paces the polls;
// every poll that finds a live login sends exactly one request.
namespace tessarin::desktop::sign_in {

// A poll's answer, sent to the dashboard as the bare string `name` gives.
enum class DeviceLoginState { Pending, SlowDown, Complete, Denied, Expired };

// "pending", "slowdown", "complete", "denied" or "expired".
[[nodiscard]] std::string_view name(DeviceLoginState state);

// Asks WorkOS for a device code with the session's client id and keeps the new login as the
// pending one, in place of any earlier. On failure the pending login is left as it was.
[[nodiscard]] Result<auth::workos::DeviceLogin> start(state::DesktopState& state);

// One poll of the pending login. On approval it saves the session, drops the cached
// connection, finishes the sign-in on the backend (which chooses and saves the workspace)
// and restarts the daemon; the first of those steps that fails is the poll's failure, and
// what the earlier ones did stays. Polls run one after another.
[[nodiscard]] Result<DeviceLoginState> poll(state::DesktopState& state,
                                            service::DaemonController& controller);

// Forgets the pending login without telling WorkOS; a poll waiting on WorkOS meanwhile
// answers "denied".
void cancel(state::DesktopState& state);

// Whether a login is pending at this moment.
[[nodiscard]] bool in_progress(state::DesktopState& state);

}  // namespace tessarin::desktop::sign_in
