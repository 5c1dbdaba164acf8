#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "managed_fwd.hpp"
#include "semver.hpp"
#include "shell/shell.hpp"

// The desktop process from its first instruction to its exit: the compiled-in
// configuration, the setup step that creates the managed state and starts the background
// work, the start-up task, and the run-event handler.
namespace tessarin::desktop::lib {

inline constexpr std::string_view kProductName = "Tessarin";
inline constexpr std::string_view kHiddenArgument = "--hidden";

// The window "main": borderless, transparent, 400 × 640, fixed size, always on top, on all
// workspaces, kept out of the taskbar, created hidden.
[[nodiscard]] shell::WindowConfig main_window();

// Whether any argument is exactly "--hidden".
[[nodiscard]] bool started_hidden(std::span<const std::string> arguments);

// The application's version, which the installed command-line tool must reach.
[[nodiscard]] const semver::Version& app_version();

// The tray and the dashboard window as start-up and the run events use them; all are
// called on the main thread.
struct Dashboard {
  // Creates the tray with its menu.
  std::function<Result<void>(shell::Shell&)> install;
  // Shows the dashboard (a show request).
  std::function<Result<void>(shell::Shell&)> show;
  std::function<Result<void>(shell::Shell&)> hide;
  // The dashboard lost the keyboard focus.
  std::function<Result<void>(shell::Shell&)> on_blur;
  // The installed tray's state, once `install` has run; may be empty.
  std::function<std::shared_ptr<tray::TrayState>()> tray_state{};
};

struct Context;

// The tray icon with its menu and animation, the show requests beneath it, and the blur rule
// that keeps the window up while the log export's dialog is open. The menu's actions reach
// the state that `context` holds once the setup step has filled it.
[[nodiscard]] Dashboard tray_dashboard(std::weak_ptr<const Context> context);

// What the setup step and the run-event handler share.
struct Context {
  // The process's arguments, argv[0] first.
  std::vector<std::string> arguments;
  Dashboard dashboard;
  // Makes sure the daemon runs; the start-up task calls it after refreshing the tool. Empty:
  // the daemon controller's.
  std::function<void()> ensure_running;
  // Starts the activity and update watches; off only where a test looks at start-up alone.
  bool watches = true;
  // Creates the desktop state. Empty: on the configured client id, the system keyring and
  // WorkOS at its compiled-in origin.
  std::function<Result<std::shared_ptr<state::DesktopState>>()> desktop_state;
  // The managed state, filled by the setup step once all of its aborting steps have passed;
  // the commands are served from it.
  std::shared_ptr<commands::Supplied> managed;
  // The command-line tool's copy in the application's resources.
  std::filesystem::path bundled_cli;
};

// The setup step, on the main thread once the window exists. An error ends the process,
// and nothing is registered after the step that failed.
[[nodiscard]] Result<void> setup(shell::Shell& shell, Context& context);

// Brings the installed tool up to the application's version from the copy in
// `resource_dir`, then makes sure the daemon runs. Failures are logged, never returned.
void startup_task(const std::filesystem::path& resource_dir,
                  const std::function<void()>& ensure_running);

// Hides the dashboard on close and focus loss, ends the process on close once an
// uninstall has completed, and shows the dashboard when ready (unless "--hidden") and on
// reopen. Failures are logged.
void on_run_event(shell::Shell& shell, shell::RunEvent& event, const Context& context);

// Once the loop has ended: stops the watches and the tray's animator, which post to the
// shell, so that none of them outlives it.
void stop_background_work(Context& context);

// The application as the shell runs it.
[[nodiscard]] shell::App make_app(std::shared_ptr<Context> context);

// The process: diagnostics, the shell with the compiled-in configuration, the event loop.
// Returns the exit status.
[[nodiscard]] int run(int argc, char** argv);

}  // namespace tessarin::desktop::lib
