#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"
#include "shell/shell.hpp"

namespace tessarin::auth::session {
class Session;
}  // namespace tessarin::auth::session

namespace tessarin::setup::uninstall {
struct UninstallReport;
}  // namespace tessarin::setup::uninstall

// The clean uninstall: everything that would bring the service back is switched off, then
// the integration, the state directory, the command-line tool and the saved sign-in are
// removed, and the application's own per-user install goes once the application has exited.
namespace tessarin::desktop::uninstall {

// The parts of the application that the uninstall switches off, each owned elsewhere.
struct Switches {
  // Stops the update watch and waits for it to end; its failure aborts the uninstall.
  std::function<Result<void>()> stop_update_watch;
  // Forgets a downloaded update, which quitting would otherwise install again.
  std::function<void()> drop_downloaded_update;
  // Stops the activity watch, whose reconnecting would create the state directory again.
  std::function<void()> stop_activity_watch;
  // Cancels a device sign-in in progress.
  std::function<void()> cancel_sign_in;
  // Stops the daemon through its controller, with the reason shown to the user.
  std::function<Result<void>(std::string_view reason)> stop_daemon;
};

struct UninstallContext {
  shell::Shell& shell;
  const auth::session::Session& session;
  // The completed-uninstall marker of the desktop state; set as the very last step.
  std::atomic<bool>& uninstall_complete;
  // The application's per-user install root, deleted after exit when this executable runs
  // from it.
  std::filesystem::path install_root;
  Switches switches;
};

// Runs every step in order, on a task (never on the main thread). A failing step that
// aborts keeps the earlier steps' effects and leaves the marker unset; smaller failures
// become warnings in the report.
[[nodiscard]] Result<setup::uninstall::UninstallReport> uninstall(const UninstallContext& context);

// The command `uninstall_tessarin`: the report as JSON.
[[nodiscard]] Result<nlohmann::ordered_json> uninstall_tessarin(const UninstallContext& context);

}  // namespace tessarin::desktop::uninstall
