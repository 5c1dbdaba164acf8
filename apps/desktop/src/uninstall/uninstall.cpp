/*
 * Runs the clean uninstall as one ordered sequence on a task. Both removal plans are made before
 * anything changes; then updates, activity, sign-in, autostart and the daemon are switched off,
 * the credential and the integration are removed, and the tool is deleted. Removal of the per-user
 * install is handed to a shell that waits for this process to end. Aborting steps return their
 * error at once, while lesser failures collect as warnings in the report.
 */
#include "uninstall/uninstall.hpp"

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "auth/session.hpp"
#include "installation.hpp"
#include "runtime/task.hpp"
#include "setup/uninstall.hpp"
#include "shell/main_call.hpp"
#include "uninstall/removal_plans.hpp"

namespace tessarin::desktop::uninstall {
namespace {

namespace fs = std::filesystem;
using setup::uninstall::UninstallReport;
using Warnings = std::vector<std::string>;

constexpr std::string_view kDaemonStopReason = "tessarin is being uninstalled.";

// Waits for blocking work run on a task of its own.
template <class T>
Result<T> on_task(Result<T> (*work)()) {
  // The outer result reports a failure of the task itself and the inner one a failure of the work;
  // each is passed on as it is.
  Result<Result<T>> outcome = runtime::spawn(work).wait();
  if (!outcome) return std::move(outcome.error());
  return std::move(*outcome);
}

Result<UninstallReport> remove_integration() {
  return setup::uninstall::uninstall({.remove_state_dir = true});
}

void switch_off(const Switches& switches) {
  // These three only switch things off and report nothing, so they cannot abort the uninstall.
  switches.drop_downloaded_update();
  switches.stop_activity_watch();
  switches.cancel_sign_in();
}

// Launch at login goes off if it was on; what fails is only a warning.
void disable_autostart(shell::Shell& shell, Warnings& warnings) {
  // The autostart state is read and changed on the main thread, each through its own call.
  const Result<bool> enabled =
      shell::call_on_main(shell, [&shell] { return shell.autostart_enabled(); });
  if (!enabled) {
    warnings.push_back(
        fmt::format("Could not inspect launch at login: {}", enabled.error().chain()));
    return;
  }
  if (!*enabled) return;
  const Result<void> disabled =
      shell::call_on_main(shell, [&shell] { return shell.set_autostart(false); });
  if (!disabled)
    warnings.push_back(
        fmt::format("Could not disable launch at login: {}", disabled.error().chain()));
}

// A tool that cannot be deleted stays listed as kept; copies elsewhere are always kept.
void remove_cli(const CliRemoval& plan, UninstallReport& report, Warnings& warnings) {
  if (plan.target) {
    // A false result means nothing was deleted, and the tool then goes into neither list.
    const Result<bool> removed = installation::remove_binary(*plan.target);
    if (!removed) {
      warnings.push_back(removed.error().chain());
      report.preserved.push_back(*plan.target);
    } else if (*removed) {
      report.removed.push_back(*plan.target);
    }
  }
  // Copies found by the setup status are never deleted, only reported as kept.
  report.preserved.insert(report.preserved.end(), plan.others.begin(), plan.others.end());
}

}  // namespace

Result<UninstallReport> uninstall(const UninstallContext& context) {
  // Both plans are made first. The tool's recorded path lives in the state directory, which
  // remove_integration deletes later.
  DesktopRemoval desktop = TRY(DesktopRemoval::prepare(context.install_root));
  const CliRemoval cli = TRY(on_task(&CliRemoval::prepare));

  // Stopping the update watch comes first, so no new update is downloaded once the downloaded one
  // has been dropped.
  TRY(context.switches.stop_update_watch());
  switch_off(context.switches);
  Warnings warnings;
  disable_autostart(context.shell, warnings);
  TRY(context.switches.stop_daemon(kDaemonStopReason));
  TRY(context.session.sign_out().wait().context(
      "Clean uninstall could not remove the operating-system credential."));
  UninstallReport report = TRY(on_task(&remove_integration));

  remove_cli(cli, report, warnings);
  // The process's own id is passed so the script waits for this process to end before it deletes
  // the install.
  if (const Result<void> scheduled = std::move(desktop).schedule(::getpid()); !scheduled)
    warnings.push_back(scheduled.error().chain());
  report.warnings.insert(report.warnings.end(), warnings.begin(), warnings.end());
  // The marker is set only after every earlier step has returned, so an aborted uninstall leaves
  // it unset.
  context.uninstall_complete.store(true);
  return report;
}

Result<json::Value> uninstall_tessarin(const UninstallContext& context) {
  const UninstallReport report = TRY(uninstall(context));
  return setup::uninstall::to_json(report);
}

}  // namespace tessarin::desktop::uninstall
