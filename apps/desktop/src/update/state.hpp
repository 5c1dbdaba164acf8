#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>

#include "runtime/task.hpp"
#include "update/manifest.hpp"

namespace tessarin::desktop::update {

// What the dashboard is told about updates.
struct UpdateSnapshot {
  // The version of the downloaded, verified package waiting to be installed.
  std::optional<std::string> ready;
  // The text of the last failed check or install.
  std::optional<std::string> error;

  friend bool operator==(const UpdateSnapshot&, const UpdateSnapshot&) = default;
};

// A verified package, held in memory until it is installed.
struct DownloadedUpdate {
  manifest::Release release;
  std::string package;
};

// The running watch: stopping it is requesting stop and waiting for the task.
struct WatchTask {
  std::stop_source stop;
  runtime::Task<void> task;
};

enum class WaitEnd { Woken, TimedOut, Stopped };

// The state that the update watch, the installs, the dashboard snapshot and the sign-in
// share. Each lock is held only to look, copy or replace, never across a network request,
// an install or another wait.
class UpdateState {
 public:
  // Asks the watch for an immediate check. Signals given while the watch is not waiting
  // count as one, which ends its next wait at once.
  void wake();
  // Waits for the wake signal (consuming it), at most `timeout`, ending early on stop.
  [[nodiscard]] WaitEnd wait_for_wake(std::chrono::steady_clock::duration timeout,
                                      const std::stop_token& stop);

  [[nodiscard]] UpdateSnapshot snapshot() const;
  // A check ended: `ready` is the version waiting, or none; the error is cleared.
  void publish_checked(std::optional<std::string> ready);
  // A check failed: `ready` stays as it was.
  void publish_check_failure(std::string error);
  // An install failed: its package is gone, so nothing is ready.
  void publish_install_failure(std::string error);

  [[nodiscard]] std::optional<std::string> held_version() const;
  // Replaces whatever was held.
  void hold(DownloadedUpdate update);
  // Takes the held update out, leaving none.
  [[nodiscard]] std::optional<DownloadedUpdate> take_downloaded();

  // Records the watch, replacing (without stopping) any recorded before.
  void record_watch(WatchTask watch);
  // Stops the watch before a clean uninstall and waits for it to end, then drops a
  // downloaded update: nothing is installed once the application is being removed. Also
  // fine when no watch was ever recorded, and when called twice.
  void stop_watch();

 private:
  mutable std::mutex wake_mutex_;
  std::condition_variable_any woken_;
  bool wake_pending_ = false;

  mutable std::shared_mutex snapshot_mutex_;
  UpdateSnapshot snapshot_;

  std::mutex watch_mutex_;
  std::optional<WatchTask> watch_;

  mutable std::mutex downloaded_mutex_;
  std::optional<DownloadedUpdate> downloaded_;
};

}  // namespace tessarin::desktop::update
