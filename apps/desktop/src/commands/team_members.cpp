/*
 * Three commands that read or change a team workspace's membership, or fetch its management token.
 * Each reads its arguments first, so bad input fails the command before any state is looked up.
 * Each then hands a request to `on_workspace`, which returns a deferred body that runs the request
 * through the desktop state's account routine. The request's result becomes the command's JSON:
 * the members as written JSON, null after setting them, or the token as a JSON string.
 */
#include "commands/team_members.hpp"

#include <string>
#include <utility>
#include <vector>

#include "account/account.hpp"
#include "account/records_json.hpp"
#include "commands/arguments.hpp"
#include "commands/supplied.hpp"
#include "state/desktop_state.hpp"

namespace tessarin::desktop::commands {
namespace {

using account::Account;

// The command's body: `request` with the connected account and the workspace id, as one
// request of the account routine, answering with the JSON it gives.
template <class Request>
Result<Body> on_workspace(const Supplied& supplied, std::string workspace_id, Request request) {
  // If the desktop state cannot be had, the command fails here and no body is built.
  std::shared_ptr<state::DesktopState> desktop = TRY(desktop_state(supplied));
  // Everything is captured by value, so the body can run after the caller's arguments and locals
  // are gone.
  return Body([desktop = std::move(desktop), workspace_id = std::move(workspace_id),
               request = std::move(request)]() -> Result<Json> {
    // The request runs only inside `with_account`, which passes it the account, and the request's
    // result is the body's result.
    return desktop->with_account(
        [workspace_id, request](const Account& account) { return request(account, workspace_id); });
  });
}

}  // namespace

Result<Body> workspace_members(const Supplied& supplied, const Json& arguments) {
  std::string workspace_id = TRY(arguments::string(arguments, "workspace_members", "workspaceId"));
  return on_workspace(supplied, std::move(workspace_id),
                      [](const Account& account, const std::string& workspace_id) -> Result<Json> {
                        // A failed member lookup ends the request with that error; otherwise the
                        // records are written to JSON as they come.
                        return json::write(TRY(account.workspace_members(workspace_id)));
                      });
}

Result<Body> set_workspace_members(const Supplied& supplied, const Json& arguments) {
  std::string workspace_id =
      TRY(arguments::string(arguments, "set_workspace_members", "workspaceId"));
  // The list is read before the body exists, so a bad `userIds` fails the command without touching
  // the account.
  std::vector<std::string> user_ids =
      TRY(arguments::strings(arguments, "set_workspace_members", "userIds"));
  return on_workspace(
      supplied, std::move(workspace_id),
      [user_ids = std::move(user_ids)](const Account& account,
                                       const std::string& workspace_id) -> Result<Json> {
        // A successful change answers null, since the page needs nothing back.
        TRY(account.set_workspace_members(workspace_id, user_ids));
        return Json();
      });
}

Result<Body> management_token(const Supplied& supplied, const Json& arguments) {
  std::string workspace_id = TRY(arguments::string(arguments, "management_token", "workspaceId"));
  return on_workspace(supplied, std::move(workspace_id),
                      [](const Account& account, const std::string& workspace_id) -> Result<Json> {
                        // The token is wrapped as a plain JSON string value.
                        return Json(TRY(account.management_token(workspace_id)));
                      });
}

}  // namespace tessarin::desktop::commands
