/*
 * Holds the tray's shared flags. Changes to busy or to icon shown wake the animator through a
 * one-permit signal, and the time of the last hide lets a click be told apart from a reopen.
 */
#include "tray/tray_state.hpp"

namespace tessarin::desktop::tray {

void WakeSignal::notify() {
  {
    const std::lock_guard lock(mutex_);
    permit_ = true;
  }
  woken_.notify_all();
}

bool WakeSignal::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The call returns false only when stop comes before any permit. Taking a permit clears it, so
  // two notifies before one wait end just that one wait.
  if (!woken_.wait(lock, stop, [this] { return permit_; })) return false;
  permit_ = false;
  return true;
}

TrayState::TrayState(shell::Shell& shell, Timings timings, Clock clock)
    : timings_(timings), clock_(std::move(clock)), link_(shell) {}

void TrayState::set_busy(bool busy) { wake_on_change(busy_, busy); }

void TrayState::set_icon_shown(bool shown) { wake_on_change(icon_shown_, shown); }

void TrayState::wake_on_change(std::atomic<bool>& flag, bool value) {
  // exchange sets the flag and tests it in one step, so storing the value it already has wakes
  // nobody.
  if (flag.exchange(value) != value) animation_wake_.notify();
}

void TrayState::record_hidden() {
  const std::lock_guard lock(hidden_mutex_);
  last_hidden_ = clock_();
}

bool TrayState::hidden_moments_ago() const {
  const std::lock_guard lock(hidden_mutex_);
  // With no hide recorded this is false. A hide 200 ms ago against the default 300 ms guard gives
  // true.
  return last_hidden_ && clock_() - *last_hidden_ < timings_.reopen_guard;
}

}  // namespace tessarin::desktop::tray
