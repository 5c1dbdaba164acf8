#pragma once

#include <memory>

#include "error.hpp"
#include "managed_fwd.hpp"

namespace tessarin::desktop::commands {

// What the handler supplies to the commands besides the page's arguments: the application
// and its managed state. The setup step fills it on the main thread, where the handler
// reads it too; a value still missing refuses the calls that need it.
struct Supplied {
  shell::Shell* shell = nullptr;
  std::shared_ptr<state::DesktopState> desktop{};
  std::shared_ptr<service::DaemonController> controller{};
  std::shared_ptr<update::UpdateState> update{};
  std::shared_ptr<activity::ActivityState> activity{};
  // The activity watch, which a clean uninstall stops.
  std::shared_ptr<activity::WatchHandle> activity_watch{};
  // The tray's state: the log export holds its dialog flag and asks it to show the window.
  std::shared_ptr<tray::TrayState> tray{};
};

// Each gives the supplied value, or the refusal of a call that came before it was there.
[[nodiscard]] Result<shell::Shell*> app(const Supplied& supplied);
[[nodiscard]] Result<std::shared_ptr<state::DesktopState>> desktop_state(const Supplied& supplied);
[[nodiscard]] Result<std::shared_ptr<service::DaemonController>> controller(
    const Supplied& supplied);
[[nodiscard]] Result<std::shared_ptr<update::UpdateState>> update_state(const Supplied& supplied);
[[nodiscard]] Result<std::shared_ptr<activity::ActivityState>> activity_state(
    const Supplied& supplied);
[[nodiscard]] Result<std::shared_ptr<activity::WatchHandle>> activity_watch(
    const Supplied& supplied);
[[nodiscard]] Result<std::shared_ptr<tray::TrayState>> tray_state(const Supplied& supplied);

}  // namespace tessarin::desktop::commands
