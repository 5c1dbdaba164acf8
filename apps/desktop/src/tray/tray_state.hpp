#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "tray/shell_link.hpp"

namespace tessarin::desktop::tray {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kWindowLabel = "main";

struct Timings {
  // One frame of the busy animation; 22 of them make its 2.75 s cycle.
  std::chrono::milliseconds frame{125};
  // How long a show request waits before it looks for the icon again.
  std::chrono::milliseconds show_retry{125};
  // A click on the icon takes the focus from the window, which hides it; a click this soon
  // after a hide is that same click and must not reopen the window.
  std::chrono::milliseconds reopen_guard{300};
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// A wake-up with one stored permit: a notify while nobody waits ends the next wait at
// once, and several such notifies count as one.
class WakeSignal {
 public:
  void notify();
  // Takes the permit, waiting for one; false when stop is requested first.
  bool wait(std::stop_token stop);

 private:
  std::mutex mutex_;
  std::condition_variable_any woken_;
  bool permit_ = false;
};

// The tray's shared record: what the activity watch, the update watch, log export and the
// run-event handler read and set. Created once by `install`.
class TrayState {
 public:
  explicit TrayState(shell::Shell& shell, Timings timings = {},
                     Clock clock = std::chrono::steady_clock::now);
  TrayState(const TrayState&) = delete;
  TrayState& operator=(const TrayState&) = delete;

  [[nodiscard]] const Timings& timings() const { return timings_; }
  [[nodiscard]] ShellLink& link() { return link_; }
  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return clock_(); }

  // Agent activity is live. Wakes the animator when the value changes.
  void set_busy(bool busy);
  [[nodiscard]] bool busy() const { return busy_.load(); }
  // A tray host shows the icon. Wakes the animator when the value changes.
  void set_icon_shown(bool shown);
  [[nodiscard]] bool icon_shown() const { return icon_shown_.load(); }
  [[nodiscard]] bool wait_for_wake(std::stop_token stop) { return animation_wake_.wait(stop); }

  // The log export's save dialog is open: losing the focus then keeps the window shown.
  void set_dialog_open(bool open) { dialog_open_.store(open); }
  [[nodiscard]] bool dialog_open() const { return dialog_open_.load(); }
  // The flag itself, for the log export that holds it up while its dialog is open.
  [[nodiscard]] std::atomic<bool>& dialog_flag() { return dialog_open_; }

  // Raised by every show request and every hide; a pending show runs only while the
  // generation it took is still the current one.
  [[nodiscard]] std::uint64_t next_show_generation() { return ++show_generation_; }
  void cancel_pending_show() { ++show_generation_; }
  [[nodiscard]] std::uint64_t show_generation() const { return show_generation_.load(); }

  void record_hidden();
  // Whether the last hide lies less than the reopen guard back.
  [[nodiscard]] bool hidden_moments_ago() const;

  // The menu's update entry. Each part is marked only once it is in the menu, so that an
  // offer after a failed insert adds what is missing and never adds a part twice.
  struct UpdateOffer {
    bool item_inserted = false;
    bool separator_inserted = false;
    // The version the item offers, once it has been offered in full.
    std::optional<std::string> version;
  };

  // Runs `change` on the update offer under its lock.
  template <class Change>
  auto with_offered_update(Change change) {
    const std::lock_guard lock(update_mutex_);
    return change(offered_update_);
  }

 private:
  void wake_on_change(std::atomic<bool>& flag, bool value);

  Timings timings_;
  Clock clock_;
  ShellLink link_;
  WakeSignal animation_wake_;
  std::atomic<std::uint64_t> show_generation_ = 0;
  std::atomic<bool> busy_ = false;
  std::atomic<bool> icon_shown_ = false;
  std::atomic<bool> dialog_open_ = false;
  mutable std::mutex hidden_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_hidden_;
  std::mutex update_mutex_;
  UpdateOffer offered_update_;
};

}  // namespace tessarin::desktop::tray
