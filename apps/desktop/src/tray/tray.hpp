#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "runtime/task.hpp"
#include "shell/shell.hpp"
#include "tray/tray_state.hpp"

// The application's presence in the panel: the tray icon "main" with its tooltip and menu,
// the icon's animation, and the menu's update entry.
namespace tessarin::desktop::tray {

// What the menu starts that other parts of the application carry out. Each runs on a task
// of its own; all three are required.
struct Actions {
  // Asks where to save the log archive and writes it; a cancelled dialog is a success.
  std::function<Result<void>()> export_logs;
  // Installs the downloaded update and restarts into it.
  std::function<Result<void>()> apply_update;
  // Installs a downloaded update if one is ready and ends the application with status 0,
  // whether or not the install worked.
  std::function<void()> quit;
};

// The installed tray: its shared state and the running animator. Keep it while the loop
// runs; dropping it stops the animator and lets no pending task of the tray reach the shell.
class Installed {
 public:
  Installed(std::shared_ptr<TrayState> state, runtime::Task<void> animator)
      : state_(std::move(state)), animator_(std::move(animator)) {}
  Installed(Installed&&) noexcept = default;
  Installed& operator=(Installed&&) = delete;
  ~Installed();

  [[nodiscard]] const std::shared_ptr<TrayState>& state() const { return state_; }

 private:
  std::shared_ptr<TrayState> state_;
  std::optional<runtime::Task<void>> animator_;
};

// Builds the tray with its menu ("Open tessarin", "Export logs…", a separator, "Quit
// tessarin") and starts the animator. Main thread; a failure aborts start-up. A session
// without a tray host gets one warning: the dashboard is then reached by opening the
// application again.
[[nodiscard]] Result<Installed> install(shell::Shell& shell, Actions actions,
                                        Timings timings = {});

// Offers a downloaded update in the menu ("Restart to update to {version}", in front of the
// other entries) and with a desktop notification, once per version. Thread-safe; logs its
// own failures.
void offer_update(const std::shared_ptr<TrayState>& state, std::string version);

}  // namespace tessarin::desktop::tray
