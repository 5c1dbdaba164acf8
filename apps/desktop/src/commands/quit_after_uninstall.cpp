#include "commands/quit_after_uninstall.hpp"

#include "commands/supplied.hpp"
#include "shell/shell.hpp"
#include "state/desktop_state.hpp"

namespace tessarin::desktop::commands {

// `quit_after_uninstall` checks, when its body runs, that the desktop state records a completed
// uninstall. Only then does it exit the shell with status zero, and otherwise it rejects the call.
Result<Body> quit_after_uninstall(const Supplied& supplied, const Json&) {
  shell::Shell* shell = TRY(app(supplied));
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  return Body([shell, desktop = std::move(desktop)]() -> Result<Json> {
    if (!desktop->uninstall_complete())
      return Error::other("No completed uninstall report is available.");
    shell->exit(0);
    return Json();
  });
}

}  // namespace tessarin::desktop::commands
