/*
 * Implements the team, workspace and billing commands that go through the signed-in account. Each
 * prepare reads its string or boolean arguments and the supplied state. Each body then runs on the
 * desktop state's account, calling a backend action or asking for a billing address. It then
 * either selects the new workspace on the daemon or opens the returned address on the main thread
 * after the https check.
 */
#include "commands/team_and_billing.hpp"

#include <optional>
#include <string>
#include <utility>

#include "account/account.hpp"
#include "account/workspace_id.hpp"
#include "commands/arguments.hpp"
#include "commands/open_url.hpp"
#include "commands/supplied.hpp"
#include "commands/workspace_selection.hpp"
#include "convex/call.hpp"
#include "shell/main_call.hpp"
#include "state/desktop_state.hpp"

namespace tessarin::desktop::commands {
namespace {

// These backend function paths name the action to call and label the decoding of its result.
constexpr std::string_view kCreateWorkspacePath = "workspaces:create";
constexpr std::string_view kCreateTeamPath = "teams:create";

Result<std::string> create_workspace_on_backend(const account::Account& account,
                                                const std::string& team_id,
                                                const std::string& name) {
  // The arguments go as one JSON object keyed the way the backend expects.
  json::Value args = json::Object{};
  args["teamId"] = team_id;
  args["name"] = name;
  const convex::FunctionOutcome outcome =
      TRY(convex::execute(account.client, convex::CallKind::Action, kCreateWorkspacePath, args)
              .context("Convex workspace creation failed."));
  // The action's result is decoded as a string, which create_workspace uses as the new workspace's
  // id.
  return convex::decode_result<std::string>(outcome, kCreateWorkspacePath);
}

Result<std::string> create_team_on_backend(const account::Account& account,
                                           const std::string& name, bool convert_individual) {
  json::Value args = json::Object{};
  args["name"] = name;
  args["convertIndividual"] = convert_individual;
  const convex::FunctionOutcome outcome =
      TRY(convex::execute(account.client, convex::CallKind::Action, kCreateTeamPath, args));
  // The result is decoded as a string, which create_team opens as an address.
  return convex::decode_result<std::string>(outcome, kCreateTeamPath);
}

// The address came from the backend: it gets the same scheme check as one from the page.
// The opener runs on the main thread while this task waits for it.
Result<Json> open_on_main(shell::Shell& shell, std::string url) {
  TRY(shell::call_on_main(shell, [&shell, url = std::move(url)] { return open_https(shell, url); }));
  return Json();
}

Result<std::optional<std::string>> checked_workspace_id(const std::optional<std::string>& given) {
  // An absent id stays absent; only a given one is validated, and a failed check fails the body.
  if (!given) return std::optional<std::string>();
  return std::optional<std::string>(TRY(account::validate_workspace_id(*given)));
}

}  // namespace

Result<Body> create_workspace(const Supplied& supplied, const Json& arguments) {
  std::string team_id = TRY(arguments::string(arguments, "create_workspace", "teamId"));
  std::string name = TRY(arguments::string(arguments, "create_workspace", "name"));
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  std::shared_ptr<service::DaemonController> daemon = TRY(controller(supplied));
  return Body([desktop = std::move(desktop), daemon = std::move(daemon),
               team_id = std::move(team_id), name = std::move(name)]() -> Result<Json> {
    // The new id comes straight from the backend, and it is selected only after with_account has
    // returned.
    const std::string workspace_id = TRY(desktop->with_account(
        [team_id, name](const account::Account& account) {
          return create_workspace_on_backend(account, team_id, name);
        }));
    // A failed selection rejects the call even though the workspace was already created on the
    // backend.
    TRY(select(*daemon, workspace_id));
    return Json();
  });
}

Result<Body> create_team(const Supplied& supplied, const Json& arguments) {
  std::string name = TRY(arguments::string(arguments, "create_team", "name"));
  const bool convert_individual =
      TRY(arguments::boolean(arguments, "create_team", "convertIndividual"));
  shell::Shell* shell = TRY(app(supplied));
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  return Body([shell, desktop = std::move(desktop), name = std::move(name),
               convert_individual]() -> Result<Json> {
    std::string checkout = TRY(desktop->with_account(
        [name, convert_individual](const account::Account& account) {
          return create_team_on_backend(account, name, convert_individual);
        }));
    // The backend's answer goes through the same https check as an address from the page.
    return open_on_main(*shell, std::move(checkout));
  });
}

// `workspaceId` is optional; without it the billing address is asked for with no workspace.
Result<Body> open_billing(const Supplied& supplied, const Json& arguments) {
  std::optional<std::string> workspace_id =
      TRY(arguments::optional_string(arguments, "open_billing", "workspaceId"));
  shell::Shell* shell = TRY(app(supplied));
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  return Body([shell, desktop = std::move(desktop),
               workspace_id = std::move(workspace_id)]() -> Result<Json> {
    // Checked before the account slot is taken: an invalid id reaches no backend.
    std::optional<std::string> checked = TRY(checked_workspace_id(workspace_id));
    std::string billing = TRY(desktop->with_account(
        [checked = std::move(checked)](const account::Account& account) {
          return account.billing_url(checked);
        }));
    return open_on_main(*shell, std::move(billing));
  });
}

}  // namespace tessarin::desktop::commands
