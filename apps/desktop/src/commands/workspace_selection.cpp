#include "commands/workspace_selection.hpp"

#include <string>
#include <utility>

#include "account/account.hpp"
#include "account/workspace_id.hpp"
#include "auth/session.hpp"
#include "commands/arguments.hpp"
#include "commands/supplied.hpp"
#include "convex/call.hpp"
#include "service/daemon_controller.hpp"
#include "state/desktop_state.hpp"

namespace tessarin::desktop::commands {
namespace {

using auth::session::Session;

constexpr std::string_view kLeavePath = "workspaces:leave";

Result<std::string> valid_id(std::string_view workspace_id) {
  return std::string(TRY(account::validate_workspace_id(workspace_id)));
}

Result<void> leave_on_backend(const account::Account& account, const std::string& workspace_id) {
  json::Value args = json::Object{};
  args["workspaceId"] = workspace_id;
  const convex::FunctionOutcome outcome =
      TRY(convex::execute(account.client, convex::CallKind::Action, kLeavePath, args)
              .context("Convex workspace leave failed."));
  TRY(convex::require_success(outcome, kLeavePath));
  return {};
}

}  // namespace

Result<void> select(service::DaemonController& controller, std::string_view workspace_id) {
  const std::string id = TRY(valid_id(workspace_id));
  TRY(Session::set_workspace_id(id));
  return controller.restart();
}

Result<bool> leave(state::DesktopState& state, std::string_view workspace_id) {
  const std::string id = TRY(valid_id(workspace_id));
  TRY(state.with_account(
      [id](const account::Account& account) { return leave_on_backend(account, id); }));
  // Cleared only once the call has answered in time: a leave cut off at its limit may still
  // complete at the backend, and must not change the selection of a leave reported as failed.
  return Session::clear_workspace_id_if_selected(id);
}

Result<Body> select_workspace(const Supplied& supplied, const Json& arguments) {
  std::string workspace_id = TRY(arguments::string(arguments, "select_workspace", "workspaceId"));
  std::shared_ptr<service::DaemonController> daemon = TRY(controller(supplied));
  return Body(
      [daemon = std::move(daemon), workspace_id = std::move(workspace_id)]() -> Result<Json> {
        TRY(select(*daemon, workspace_id));
        return Json();
      });
}

Result<Body> leave_workspace(const Supplied& supplied, const Json& arguments) {
  std::string workspace_id = TRY(arguments::string(arguments, "leave_workspace", "workspaceId"));
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  std::shared_ptr<service::DaemonController> daemon = TRY(controller(supplied));
  return Body([desktop = std::move(desktop), daemon = std::move(daemon),
               workspace_id = std::move(workspace_id)]() -> Result<Json> {
    // The account slot is free again here, so a slow shutdown holds up no account call.
    if (TRY(leave(*desktop, workspace_id))) TRY(daemon->stop(service::kNoWorkspace));
    return Json();
  });
}

}  // namespace tessarin::desktop::commands
