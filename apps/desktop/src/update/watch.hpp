#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "error.hpp"
#include "shell/shell.hpp"
#include "update/state.hpp"
#include "update/updater.hpp"

// The update watch, which checks for a newer version shortly after start and then every few
// hours and keeps a verified package in memory, and the installs that use that package.
namespace tessarin::desktop::update {

struct Timings {
  std::chrono::steady_clock::duration first_check = std::chrono::seconds(15);
  std::chrono::steady_clock::duration period = std::chrono::hours(4);
  std::chrono::steady_clock::duration after_failure = std::chrono::minutes(30);
};

// Offers a downloaded version to the user (the tray's menu item and notification); called on
// the watch's thread.
using OfferUpdate = std::function<void(const std::string& version)>;
// Whether a clean uninstall has completed.
using Uninstalled = std::function<bool()>;

struct WatchSetup {
  MakeUpdater make_updater;
  OfferUpdate offer_update;
  Timings timings;
};

// Starts the watch as a task of its own and records it in `state`.
void start_watch(std::shared_ptr<UpdateState> state, WatchSetup setup);

// The watch of this build: the self-updater configured from the build's settings for the
// per-user install that the application runs from. A build without update settings, or a copy
// that is not such an install, says so once and starts nothing.
void spawn_watch(const shell::Shell& shell, std::shared_ptr<UpdateState> state,
                 OfferUpdate offer_update);

// The self-updater of this build and install, for the installs; fails with the reason when
// there is none (nothing is ever downloaded then).
[[nodiscard]] MakeUpdater compiled_in_updater(const shell::ShellPaths& paths);

// Installs the waiting package: true when one was installed, false when none was waiting.
// A waiting package is refused (and dropped) once a clean uninstall has completed.
[[nodiscard]] Result<bool> install_downloaded(UpdateState& state, const MakeUpdater& make_updater,
                                              const Uninstalled& uninstalled);

// Installs the waiting package and restarts the application through the stable path.
[[nodiscard]] Result<void> apply(shell::Shell& shell, UpdateState& state,
                                 const MakeUpdater& make_updater, const Uninstalled& uninstalled);

// Installs a waiting package, if any, and ends the application with status 0 whatever
// happens; a failed install is logged.
void quit(shell::Shell& shell, UpdateState& state, const MakeUpdater& make_updater,
          const Uninstalled& uninstalled);

}  // namespace tessarin::desktop::update
