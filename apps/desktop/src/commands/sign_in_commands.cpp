/*
 * Holds the four sign-in commands, each holding the desktop state and, where needed, the daemon
 * controller and update state. `sign_in_start` answers with the start result as JSON, and
 * `sign_in_poll` with the login state's name. `sign_in_cancel` drops the pending sign-in.
 * `sign_out` stops the daemon before clearing the account and the saved sign-in.
 */
#include "commands/sign_in_commands.hpp"

#include "auth/workos.hpp"
#include "commands/supplied.hpp"
#include "service/daemon_controller.hpp"
#include "sign_in/sign_in.hpp"
#include "state/desktop_state.hpp"
#include "update/state.hpp"

namespace tessarin::desktop::commands {

Result<Body> sign_in_start(const Supplied& supplied, const Json&) {
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  return Body([desktop = std::move(desktop)]() -> Result<Json> {
    return json::write(TRY(sign_in::start(*desktop)));
  });
}

Result<Body> sign_in_poll(const Supplied& supplied, const Json&) {
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  std::shared_ptr<service::DaemonController> daemon = TRY(controller(supplied));
  std::shared_ptr<update::UpdateState> update = TRY(update_state(supplied));
  auto poll = [desktop, daemon = std::move(daemon), update = std::move(update)]() -> Result<Json> {
    const sign_in::DeviceLoginState answer = TRY(sign_in::poll(*desktop, *daemon));
    // A new user may be offered another update; check at once.
    if (answer == sign_in::DeviceLoginState::Complete) update->wake();
    return Json(sign_in::name(answer));
  };
  // Only a login still pending makes a failed poll worth repeating.
  return Body(std::move(poll), [desktop] { return sign_in::in_progress(*desktop); });
}

Result<Body> sign_in_cancel(const Supplied& supplied, const Json&) {
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  return Body([desktop = std::move(desktop)]() -> Result<Json> {
    sign_in::cancel(*desktop);
    return Json();
  });
}

Result<Body> sign_out(const Supplied& supplied, const Json&) {
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  std::shared_ptr<service::DaemonController> daemon = TRY(controller(supplied));
  return Body([desktop = std::move(desktop), daemon = std::move(daemon)]() -> Result<Json> {
    // Stopping comes first, with the sign-in-required reason; if it fails, the account and saved
    // sign-in are left untouched.
    TRY(daemon->stop(service::kSignInRequired));
    desktop->reset_account();
    sign_in::cancel(*desktop);
    // Removing runs on in its own task, so a sign-out is never left half-way.
    TRY(desktop->session().sign_out().wait());
    return Json();
  });
}

}  // namespace tessarin::desktop::commands
