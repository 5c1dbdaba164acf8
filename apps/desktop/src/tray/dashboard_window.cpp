/*
 * Shows the dashboard window beneath the tray icon and hides it again, on toggle or on blur. A
 * show generation kept in TrayState ties each attempt to its request: request_show takes a new
 * one, a hide cancels it, and show_when_laid_out ends quietly when its generation is no longer
 * current. While the icon has no usable position, a task sleeps and posts the next attempt back to
 * the main thread.
 */
#include "tray/dashboard_window.hpp"

#include <optional>

#include "diagnostics/log.hpp"
#include "runtime/sleep.hpp"
#include "runtime/task.hpp"
#include "tray/placement.hpp"

namespace tessarin::desktop::tray {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin_desktop_lib::tray::dashboard_window",
                                         "tessarin_desktop_lib::tray"};

// The icon's rectangle and the monitor it is on.
struct IconSpot {
  shell::Rect icon;
  shell::Monitor monitor;
};

// Where the tray tells no rectangle (AppIndicator never does), the fixed anchor on the
// window's monitor stands in for the icon.
Result<std::optional<IconSpot>> anchor_spot(shell::Window& window) {
  const std::optional<shell::Monitor> monitor = TRY(window.current_monitor());
  if (!monitor) return std::nullopt;
  return IconSpot{placement::fixed_anchor(*monitor), *monitor};
}

// None while the icon has not been laid out.
Result<std::optional<IconSpot>> locate_icon(shell::Shell& shell, shell::Window& window) {
  shell::Tray* tray = shell.tray(kTrayId);
  if (tray == nullptr) return std::nullopt;
  const std::optional<shell::Rect> icon = TRY(tray->icon_rect());
  if (!icon) return anchor_spot(window);
  // A zero or negative size means the icon is not laid out yet; none makes the caller try again.
  if (icon->size.width <= 0 || icon->size.height <= 0) return std::nullopt;
  std::optional<shell::Monitor> monitor = TRY(shell.monitor_at(icon->position));
  // When no monitor contains the icon's corner, the window's own monitor is used.
  if (!monitor) monitor = TRY(window.current_monitor());
  // An icon far from the monitor's top edge counts as not yet placed: an icon at y 40 with height
  // 24 on a monitor at y 0 fails the check, so the show is tried again.
  if (!monitor || !placement::in_top_bar(*icon, *monitor)) return std::nullopt;
  return IconSpot{*icon, *monitor};
}

void show_later(std::shared_ptr<TrayState> state, std::uint64_t generation,
                std::uint8_t attempts) {
  // Each retry passes one less; starting from kShowAttempts of 40, the tries with 40 down to 0
  // make 41 before this warning.
  if (attempts == 0) {
    TESSARIN_WARN("Could not open the dashboard: the tray icon has no position.");
    return;
  }
  runtime::spawn([state = std::move(state), generation, attempts] {
    // Closing the link means the application is ending: nobody waits for the window then.
    if (!runtime::sleep_for(state->timings().show_retry, state->link().closing())) return;
    // The retry runs on the main thread, where shell calls are made, and its failure is only
    // logged because no caller waits for it.
    state->link().post([state, generation, attempts](shell::Shell& shell) {
      const Result<void> shown = show_when_laid_out(shell, state, generation, attempts - 1);
      if (!shown)
        TESSARIN_WARN("Could not open the dashboard beneath the tray.",
                      {"error", diagnostics::error(shown.error())});
    });
  });
}

}  // namespace

Result<void> request_show(shell::Shell& shell, const std::shared_ptr<TrayState>& state) {
  return show_when_laid_out(shell, state, state->next_show_generation(), kShowAttempts);
}

Result<void> show_when_laid_out(shell::Shell& shell, const std::shared_ptr<TrayState>& state,
                                std::uint64_t generation, std::uint8_t attempts) {
  // A newer request_show or a hide's cancel_pending_show has moved the generation on, so this
  // attempt is stale.
  if (state->show_generation() != generation) return {};
  shell::Window* window = TRY(shell.window(kWindowLabel));
  const std::optional<IconSpot> spot = TRY(locate_icon(shell, *window));
  if (!spot) {
    show_later(state, generation, attempts);
    return {};
  }
  const shell::Size size = TRY(window->outer_size());
  const placement::WindowPosition at = placement::beneath(spot->icon, size, spot->monitor);
  TRY(window->move_to(at.x, at.y));
  TRY(window->show());
  return window->focus();
}

Result<void> hide_main_window(shell::Shell& shell, TrayState& state) {
  // Cancelled before the hide, so a pending retry stops even when hiding fails.
  state.cancel_pending_show();
  shell::Window* window = TRY(shell.window(kWindowLabel));
  TRY(window->hide());
  // Recorded only after a successful hide; the toggle reads it through hidden_moments_ago.
  state.record_hidden();
  return {};
}

Result<void> toggle_main_window(shell::Shell& shell, const std::shared_ptr<TrayState>& state) {
  shell::Window* window = TRY(shell.window(kWindowLabel));
  if (TRY(window->is_visible())) return hide_main_window(shell, *state);
  // Shortly after a hide, a toggle leaves the window hidden rather than reopening it.
  if (state->hidden_moments_ago()) return {};
  return request_show(shell, state);
}

Result<void> on_blur(shell::Shell& shell, TrayState& state) {
  // While the dialog is open, the window stays shown even though it lost the focus.
  if (state.dialog_open()) return {};
  shell::Window* window = TRY(shell.window(kWindowLabel));
  if (!TRY(window->is_visible())) return {};
  return hide_main_window(shell, state);
}

}  // namespace tessarin::desktop::tray
