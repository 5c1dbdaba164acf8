/*
 * Resolves the shell, desktop state and update state before building the task, so a missing one
 * refuses the call at once. The task then applies the update with a callback that asks the desktop
 * state whether an uninstall has completed.
 */
#include "commands/apply_update.hpp"

#include <utility>

#include "commands/supplied.hpp"
#include "shell/shell.hpp"
#include "state/desktop_state.hpp"
#include "update/watch.hpp"

namespace tessarin::desktop::commands {

Result<Body> apply_update(const Supplied& supplied, const Json&) {
  shell::Shell* shell = TRY(app(supplied));
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  std::shared_ptr<update::UpdateState> update = TRY(update_state(supplied));
  return Body([shell, desktop = std::move(desktop), update = std::move(update)]() -> Result<Json> {
    TRY(update::apply(*shell, *update, update::compiled_in_updater(shell->paths()),
                      [desktop] { return desktop->uninstall_complete(); }));
    return Json();
  });
}

}  // namespace tessarin::desktop::commands
