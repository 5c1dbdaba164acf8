#pragma once

// The desktop's shell and managed state, declared for headers that only pass them around.
namespace tessarin::desktop::shell {
class Shell;
}  // namespace tessarin::desktop::shell
namespace tessarin::desktop::state {
class DesktopState;
}  // namespace tessarin::desktop::state
namespace tessarin::desktop::service {
class DaemonController;
}  // namespace tessarin::desktop::service
namespace tessarin::desktop::update {
class UpdateState;
}  // namespace tessarin::desktop::update
namespace tessarin::desktop::activity {
class ActivityState;
class WatchHandle;
}  // namespace tessarin::desktop::activity
namespace tessarin::desktop::tray {
class TrayState;
}  // namespace tessarin::desktop::tray
namespace tessarin::desktop::commands {
struct Supplied;
}  // namespace tessarin::desktop::commands
