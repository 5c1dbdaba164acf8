#include "tray/animator.hpp"

#include <algorithm>

#include "diagnostics/log.hpp"

namespace tessarin::desktop::tray {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin_desktop_lib::tray::animator",
                                         "tessarin_desktop_lib::tray"};

void post_icon(TrayState& state, std::size_t frame) {
  state.link().post([frame](shell::Shell& shell) { set_icon(shell, frame); });
}

void animate(const std::shared_ptr<TrayState>& state, const Sleeper& sleep) {
  const std::stop_token stop = state->link().closing();
  // Frames that no tray host shows are not drawn: the icon keeps its image until a host
  // shows it again, which wakes the animator to bring it up to date.
  while (state->wait_for_wake(stop)) {
    for (std::size_t tick = 0; state->busy() && state->icon_shown();
         tick = (tick + 1) % kCycleFrames) {
      post_icon(*state, busy_frame(tick));
      if (!sleep(state->timings().frame, stop)) return;
    }
    if (state->icon_shown()) post_icon(*state, kIdleFrame);
  }
}

}  // namespace

std::size_t busy_frame(std::size_t tick) {
  return std::min(shell::kTrayFrameCount - 1, tick + 1);
}

void set_icon(shell::Shell& shell, std::size_t frame) {
  shell::Tray* tray = shell.tray(kTrayId);
  if (tray == nullptr) return;
  if (const Result<void> set = tray->set_frame(frame); !set)
    TESSARIN_WARN("Could not update the tray icon.", {"error", diagnostics::error(set.error())});
}

runtime::Task<void> spawn_animator(std::shared_ptr<TrayState> state, Sleeper sleep) {
  return runtime::spawn(
      [state = std::move(state), sleep = std::move(sleep)] { animate(state, sleep); });
}

}  // namespace tessarin::desktop::tray
