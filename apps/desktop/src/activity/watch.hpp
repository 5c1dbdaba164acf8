#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "activity/activity_state.hpp"
#include "runtime/task.hpp"
#include "shell/shell.hpp"

// The one long-running subscription to the daemon's activity stream: every event goes into
// the application's history and, unchanged, to the page as the "activity" event, and the
// connection's own history tells the tray whether agents are at work.
namespace tessarin::desktop::activity {

struct Timings {
  std::chrono::milliseconds tick{1'000};         // the busy flag is checked this often
  std::chrono::milliseconds after_end{1'000};    // before subscribing again after a clean end
  std::chrono::milliseconds after_error{3'000};  // ... after a failure
};

// Told whether agents are at work, on the watch's thread, each time that changes; false
// whenever a connection ends.
using BusySink = std::function<void(bool busy)>;

// The running watch. Dropping the last owner stops it.
class WatchHandle {
 public:
  WatchHandle(std::stop_source stop, runtime::Task<void> task)
      : stop_(std::move(stop)), task_(std::move(task)) {}
  WatchHandle(const WatchHandle&) = delete;
  WatchHandle& operator=(const WatchHandle&) = delete;
  ~WatchHandle() { stop(); }

  // Ends the watch and waits until it has ended, so that nothing touches the state directory
  // after this returns (a subscription would create it again). Every phase ends at once:
  // connecting, waiting for the daemon's acknowledgement, reading events, waiting between
  // connections.
  void stop();

 private:
  std::stop_source stop_;
  std::mutex mutex_;
  std::optional<runtime::Task<void>> task_;
};

// Starts the watch, which subscribes at once and again after every connection ends, until
// stopped. `shell`, and whatever `busy` refers to, must outlive the handle.
[[nodiscard]] std::shared_ptr<WatchHandle> spawn_watch(shell::Shell& shell,
                                                       std::shared_ptr<ActivityState> state,
                                                       BusySink busy, Timings timings = {});

}  // namespace tessarin::desktop::activity
