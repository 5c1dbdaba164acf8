#include "commands/refresh_memberships.hpp"

#include "account/account.hpp"
#include "commands/supplied.hpp"
#include "state/desktop_state.hpp"

namespace tessarin::desktop::commands {

// `refresh_memberships` takes the desktop state's account through with_account and calls
// `ensure_me` on it. A failure there rejects the call, and success answers null.
Result<Body> refresh_memberships(const Supplied& supplied, const Json&) {
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  return Body([desktop = std::move(desktop)]() -> Result<Json> {
    TRY(desktop->with_account([](const account::Account& account) { return account.ensure_me(); }));
    return Json();
  });
}

}  // namespace tessarin::desktop::commands
