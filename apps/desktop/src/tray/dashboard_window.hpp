#pragma once

#include <cstdint>
#include <memory>

#include "error.hpp"
#include "shell/shell.hpp"
#include "tray/tray_state.hpp"

// Showing the dashboard window beneath the tray icon and hiding it again. Everything here
// runs on the main thread; from a task, post it through the shell. Failures are the shell's
// (its window-not-found error when there is no window "main"); only a missing icon
// position is tried again.
namespace tessarin::desktop::tray {

// 41 tries over about 5 s.
inline constexpr std::uint8_t kShowAttempts = 40;

// The one way to ask for the window: takes a new show generation, which makes every
// pending request stale, and shows the window with it.
[[nodiscard]] Result<void> request_show(shell::Shell& shell,
                                        const std::shared_ptr<TrayState>& state);

// Places the window beneath the icon, shows it and gives it the focus, unless a later
// request or a hide has taken a newer generation. While the icon has no position yet it
// tries again after a while, `attempts` more times, and then gives up with a warning.
[[nodiscard]] Result<void> show_when_laid_out(shell::Shell& shell,
                                              const std::shared_ptr<TrayState>& state,
                                              std::uint64_t generation, std::uint8_t attempts);

// Cancels a pending show even when the hide itself fails.
[[nodiscard]] Result<void> hide_main_window(shell::Shell& shell, TrayState& state);

// Hides a visible window; shows a hidden one unless it was hidden moments ago.
[[nodiscard]] Result<void> toggle_main_window(shell::Shell& shell,
                                              const std::shared_ptr<TrayState>& state);

// The window lost the focus: it hides, unless the save dialog has taken the focus.
[[nodiscard]] Result<void> on_blur(shell::Shell& shell, TrayState& state);

}  // namespace tessarin::desktop::tray
