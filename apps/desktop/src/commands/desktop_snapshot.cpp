/*
 * Implements `desktop_snapshot`. The prepare step reads the optional cursor and gathers the shell,
 * the managed state, the update and activity state and the app version into one Inputs value. The
 * body, run later, turns them into the snapshot JSON. A missing or bad argument, or a supplied
 * value not there yet, refuses the call before any body exists.
 */
#include "commands/desktop_snapshot.hpp"

#include "commands/arguments.hpp"
#include "commands/supplied.hpp"
#include "lib.hpp"
#include "snapshot/snapshot.hpp"

namespace tessarin::desktop::commands {
namespace {

struct Inputs {
  snapshot::App app;
  std::shared_ptr<state::DesktopState> desktop;
  std::shared_ptr<service::DaemonController> controller;
  std::optional<std::string> agent_cursor;
};

Result<Json> build(const Inputs& inputs) {
  const snapshot::DesktopSnapshot built = TRY(
      snapshot::snapshot(inputs.app, *inputs.desktop, *inputs.controller, inputs.agent_cursor));
  return snapshot::to_json(built);
}

}  // namespace

Result<Body> desktop_snapshot(const Supplied& supplied, const Json& arguments) {
  Inputs inputs;
  inputs.agent_cursor =
      TRY(arguments::optional_string(arguments, "desktop_snapshot", "agentCursor"));
  inputs.app.shell = TRY(app(supplied));
  inputs.desktop = TRY(desktop_state(supplied));
  inputs.controller = TRY(controller(supplied));
  inputs.app.update = TRY(update_state(supplied));
  inputs.app.activity = TRY(activity_state(supplied));
  inputs.app.version = lib::app_version().to_string();
  // The lambda owns the gathered inputs, so the body stays valid after the prepare call has
  // returned.
  return Body([inputs = std::move(inputs)] { return build(inputs); });
}

}  // namespace tessarin::desktop::commands
