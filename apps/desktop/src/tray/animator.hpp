#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

#include "runtime/task.hpp"
#include "shell/shell.hpp"
#include "tray/tray_state.hpp"

// The tray icon's animation: while agents are busy it steps through the busy frames, one
// per `Timings::frame`, in a cycle of 22 frames; otherwise it shows the idle frame and
// waits to be woken. While no tray host shows the icon it changes nothing.
namespace tessarin::desktop::tray {

inline constexpr std::size_t kIdleFrame = 0;
inline constexpr std::size_t kCycleFrames = 22;

// Sleeps for the duration unless stop is requested; false when it was.
using Sleeper = std::function<bool(std::chrono::steady_clock::duration, std::stop_token)>;

// The frame that tick `tick` of a busy cycle shows: busy images 1 to 7, then image 1 (as
// frames 8 and 9) for the rest of the cycle.
[[nodiscard]] std::size_t busy_frame(std::size_t tick);

// Shows `frame` on the tray "main", if there is one; logs its own failure. Main thread.
void set_icon(shell::Shell& shell, std::size_t frame);

// Runs the animator until the state's shell link closes; it posts every frame to the
// main thread.
[[nodiscard]] runtime::Task<void> spawn_animator(std::shared_ptr<TrayState> state,
                                                 Sleeper sleep);

}  // namespace tessarin::desktop::tray
