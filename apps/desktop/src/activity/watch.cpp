#include "activity/watch.hpp"

#include <utility>
#include <variant>

#include "diagnostics/log.hpp"
#include "local_api/client.hpp"
#include "local_api/model.hpp"
#include "runtime/sleep.hpp"

namespace tessarin::desktop::activity {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin_desktop_lib::activity"};
constexpr std::string_view kActivityEvent = "activity";

using local_api::client::LocalStream;
using tessarin::activity::ActivityEvent;
using tessarin::activity::ActivityHistory;
using Clock = std::chrono::steady_clock;

// The busy flag as the tray last heard it: the sink hears only changes.
class Busy {
 public:
  explicit Busy(const BusySink& sink) : sink_(sink) {}

  void set(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    sink_(busy);
  }

 private:
  const BusySink& sink_;
  bool busy_ = false;
};

// What one connection works with.
struct Follower {
  shell::Shell& shell;
  ActivityState& state;
  Busy& busy;
  const Timings& timings;
  std::stop_token stop;
};

// Every event reaches the page, whether or not a history keeps it; only the connection's own
// history says whether agents are at work.
void deliver(const Follower& follower, ActivityHistory& own, const ActivityEvent& event) {
  own.record(event);
  follower.state.record(event);
  follower.busy.set(own.is_live());
  follower.shell.emit(kActivityEvent, json::write(event));
}

// One connection's life: success when the daemon ended the stream or the watch was stopped.
// A stop request ends every wait on the connection at once, subscribing included.
Result<void> follow(const Follower& follower) {
  LocalStream stream = TRY(local_api::client::subscribe(local_api::model::request::Activity{},
                                                        {}, follower.stop));
  ActivityHistory own;
  Clock::time_point next_tick = Clock::now();
  while (!follower.stop.stop_requested()) {
    auto next = stream.next_until<ActivityEvent>(next_tick);
    if (!next) {
      // A read that the stop ended lost nothing.
      if (follower.stop.stop_requested()) return {};
      TESSARIN_WARN("Lost the daemon's activity stream.",
                    {"error", diagnostics::error(next.error())});
      return std::move(next).error();
    }
    if (std::holds_alternative<LocalStream::Ended>(*next)) return {};
    if (std::holds_alternative<LocalStream::DeadlinePassed>(*next)) {
      // Activity that nobody completes stops counting once the history lets it expire.
      follower.busy.set(own.is_live());
      next_tick = Clock::now() + follower.timings.tick;
      continue;
    }
    deliver(follower, own, std::get<ActivityEvent>(*next));
  }
  return {};
}

void watch(shell::Shell& shell, ActivityState& state, const BusySink& sink, const Timings& timings,
           std::stop_token stop) {
  Busy busy(sink);
  // Checked before every subscription: a stopped watch never connects again, since
  // connecting would create the state directory anew.
  while (!stop.stop_requested()) {
    const Result<void> followed = follow(Follower{shell, state, busy, timings, stop});
    busy.set(false);
    runtime::sleep_for(followed ? timings.after_end : timings.after_error, stop);
  }
}

}  // namespace

void WatchHandle::stop() {
  stop_.request_stop();
  const std::lock_guard lock(mutex_);
  if (!task_) return;
  // The task's only failure is an escaped exception, which the panic capture has recorded.
  (void)std::move(*task_).wait();
  task_.reset();
}

std::shared_ptr<WatchHandle> spawn_watch(shell::Shell& shell, std::shared_ptr<ActivityState> state,
                                         BusySink busy, Timings timings) {
  std::stop_source stop;
  runtime::Task<void> task =
      runtime::spawn([&shell, state = std::move(state), busy = std::move(busy), timings,
                      token = stop.get_token()] { watch(shell, *state, busy, timings, token); });
  return std::make_shared<WatchHandle>(std::move(stop), std::move(task));
}

}  // namespace tessarin::desktop::activity
