/*
 * Holds the state that the update watch and its callers share, in separate parts each with its own
 * mutex. These are a wake flag with a condition variable, the dashboard snapshot under a shared
 * mutex, the held download, and the running watch task. No method holds two of these locks at
 * once. `stop_watch` releases its lock before stopping and waiting for the task.
 */
#include "update/state.hpp"

#include <utility>

#include "diagnostics/log.hpp"

namespace tessarin::desktop::update {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin::desktop::update::state",
                                         "tessarin_desktop_lib::update"};

}  // namespace

void UpdateState::wake() {
  {
    std::lock_guard lock(wake_mutex_);
    wake_pending_ = true;
  }
  // Notified after the lock is released, so a woken waiter does not block on the mutex at once.
  woken_.notify_all();
}

WaitEnd UpdateState::wait_for_wake(std::chrono::steady_clock::duration timeout,
                                   const std::stop_token& stop) {
  std::unique_lock lock(wake_mutex_);
  // Returns the predicate's value, so a wake that was pending before the call ends it at once.
  const bool woken = woken_.wait_for(lock, stop, timeout, [this] { return wake_pending_; });
  // Stop is checked first, so it wins even when a wake arrived too. The flag is then left set.
  if (stop.stop_requested()) return WaitEnd::Stopped;
  if (!woken) return WaitEnd::TimedOut;
  wake_pending_ = false;
  return WaitEnd::Woken;
}

UpdateSnapshot UpdateState::snapshot() const {
  std::shared_lock lock(snapshot_mutex_);
  return snapshot_;
}

void UpdateState::publish_checked(std::optional<std::string> ready) {
  std::unique_lock lock(snapshot_mutex_);
  // A finished check replaces the whole snapshot, clearing any earlier error.
  snapshot_ = UpdateSnapshot{std::move(ready), std::nullopt};
}

void UpdateState::publish_check_failure(std::string error) {
  std::unique_lock lock(snapshot_mutex_);
  snapshot_.error = std::move(error);
}

void UpdateState::publish_install_failure(std::string error) {
  std::unique_lock lock(snapshot_mutex_);
  snapshot_ = UpdateSnapshot{std::nullopt, std::move(error)};
}

std::optional<std::string> UpdateState::held_version() const {
  std::lock_guard lock(downloaded_mutex_);
  if (!downloaded_) return std::nullopt;
  return downloaded_->release.version;
}

void UpdateState::hold(DownloadedUpdate update) {
  std::lock_guard lock(downloaded_mutex_);
  downloaded_ = std::move(update);
}

std::optional<DownloadedUpdate> UpdateState::take_downloaded() {
  std::lock_guard lock(downloaded_mutex_);
  return std::exchange(downloaded_, std::nullopt);
}

void UpdateState::record_watch(WatchTask watch) {
  std::lock_guard lock(watch_mutex_);
  watch_ = std::move(watch);
}

// The task is moved out under the lock, and stop and wait happen after it is released. A second
// call finds none and only drops the download.
void UpdateState::stop_watch() {
  std::optional<WatchTask> watch;
  {
    std::lock_guard lock(watch_mutex_);
    watch = std::exchange(watch_, std::nullopt);
  }
  if (watch) {
    watch->stop.request_stop();
    const Result<void> ended = std::move(watch->task).wait();
    if (!ended)
      TESSARIN_WARN("The update task failed while stopping for uninstall.",
                    {"error", diagnostics::error(ended.error())});
  }
  (void)take_downloaded();
}

}  // namespace tessarin::desktop::update
