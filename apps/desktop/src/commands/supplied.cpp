/*
 * Gives the commands checked access to the values in Supplied. Each accessor returns its value, or
 * an error that names it and refuses the call while the setup step has not filled it yet.
 */
#include "commands/supplied.hpp"

namespace tessarin::desktop::commands {
namespace {

template <class Value>
Result<Value> available(const Value& value, std::string_view what) {
  // The test is plain truthiness, so a null shell pointer and an empty shared pointer both count
  // as missing. For example, `desktop_state` on an unfilled Supplied fails with "The desktop state
  // is not available yet; try again in a moment."
  if (!value) return Error::other(std::string(what) + " is not available yet; try again in a moment.");
  return value;
}

}  // namespace

Result<shell::Shell*> app(const Supplied& supplied) {
  return available(supplied.shell, "The application");
}

Result<std::shared_ptr<state::DesktopState>> desktop_state(const Supplied& supplied) {
  return available(supplied.desktop, "The desktop state");
}

Result<std::shared_ptr<service::DaemonController>> controller(const Supplied& supplied) {
  return available(supplied.controller, "The daemon controller");
}

Result<std::shared_ptr<update::UpdateState>> update_state(const Supplied& supplied) {
  return available(supplied.update, "The update state");
}

Result<std::shared_ptr<activity::ActivityState>> activity_state(const Supplied& supplied) {
  return available(supplied.activity, "The activity state");
}

Result<std::shared_ptr<activity::WatchHandle>> activity_watch(const Supplied& supplied) {
  return available(supplied.activity_watch, "The activity watch");
}

Result<std::shared_ptr<tray::TrayState>> tray_state(const Supplied& supplied) {
  return available(supplied.tray, "The tray");
}

}  // namespace tessarin::desktop::commands
