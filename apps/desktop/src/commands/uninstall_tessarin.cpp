/*
 * The uninstall command fetches the shell, desktop state, daemon controller, update state and
 * activity watch, and fails the command at once if any lookup fails. The uninstall itself runs
 * later, in the returned body. The body gives the uninstall routine its context together with a
 * set of switches. These are callbacks that stop the update watch, drop a downloaded update, stop
 * the activity watch, cancel sign-in and stop the daemon.
 */
#include "commands/uninstall_tessarin.hpp"

#include <utility>

#include "activity/watch.hpp"
#include "commands/supplied.hpp"
#include "service/daemon_controller.hpp"
#include "shell/shell.hpp"
#include "sign_in/sign_in.hpp"
#include "state/desktop_state.hpp"
#include "uninstall/uninstall.hpp"
#include "update/state.hpp"

namespace tessarin::desktop::commands {
namespace {

// Each callback captures its own shared pointer, so its target stays alive as long as the
// uninstall routine holds the switches.
uninstall::Switches switches(std::shared_ptr<state::DesktopState> desktop,
                             std::shared_ptr<service::DaemonController> daemon,
                             std::shared_ptr<update::UpdateState> update,
                             std::shared_ptr<activity::WatchHandle> watch) {
  return uninstall::Switches{
      .stop_update_watch = [update]() -> Result<void> {
        // `stop_watch` reports nothing here, so this switch always answers success.
        update->stop_watch();
        return {};
      },
      .drop_downloaded_update = [update] { (void)update->take_downloaded(); },
      .stop_activity_watch = [watch] { watch->stop(); },
      .cancel_sign_in = [desktop] { sign_in::cancel(*desktop); },
      .stop_daemon = [daemon](std::string_view reason) { return daemon->stop(reason); },
  };
}

}  // namespace

Result<Body> uninstall_tessarin(const Supplied& supplied, const Json&) {
  shell::Shell* shell = TRY(app(supplied));
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  std::shared_ptr<service::DaemonController> daemon = TRY(controller(supplied));
  std::shared_ptr<update::UpdateState> update = TRY(update_state(supplied));
  std::shared_ptr<activity::WatchHandle> watch = TRY(activity_watch(supplied));
  return Body([shell, desktop, daemon = std::move(daemon), update = std::move(update),
               watch = std::move(watch)]() -> Result<Json> {
    // When the shell's paths hold no install root, an empty path is passed instead.
    const uninstall::UninstallContext context{
        *shell, desktop->session(), desktop->uninstall_marker(),
        shell->paths().install_root.value_or(std::filesystem::path()),
        switches(desktop, daemon, update, watch)};
    return uninstall::uninstall_tessarin(context);
  });
}

}  // namespace tessarin::desktop::commands
