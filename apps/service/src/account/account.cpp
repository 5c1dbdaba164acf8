/*
 * Sends the account's backend calls. Each method passes a named Convex query or action a JSON
 * object built by `object_of` or `page_request`, then decodes the outcome into a record through
 * the field tables in `records_json.hpp`. `connect` builds the client and its renewal task, then
 * asks `users:me` and calls `users:ensureMe` only when there is no profile. `finish_sign_in`
 * records the user, lists the workspaces and reads the stored selection, in that order, and checks
 * the thread's stop token before writing a selection. The workspace-scoped methods first look the
 * workspace up to learn its team id.
 */
#include "account/account.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "account/records_json.hpp"
#include "convex/call.hpp"
#include "json.hpp"
#include "runtime/stop_scope.hpp"

namespace tessarin::account {
namespace {

using convex::CallKind;

constexpr double kPageSize = 100;

// On the first request `cursor` is empty and goes out as null. Later requests carry the previous
// page's `continue_cursor`, e.g. {"paginationOpts":{"numItems":100,"cursor":"c1"}}.
json::Value page_request(const std::optional<std::string>& cursor) {
  json::Value options = json::Object{};
  options["numItems"] = kPageSize;
  options["cursor"] = cursor ? json::Value(*cursor) : json::Value(nullptr);
  json::Value args = json::Object{};
  args["paginationOpts"] = std::move(options);
  return args;
}

// The stored id is kept only while it appears in the list. Otherwise a lone workspace is chosen,
// and zero or several give none. Example: stored "a" with list {"b"} gives "b"; with list
// {"b","c"} it gives none.
std::optional<std::string> choose_workspace(const std::vector<WorkspaceView>& workspaces,
                                            const std::optional<std::string>& stored) {
  const bool stored_listed =
      stored && std::any_of(workspaces.begin(), workspaces.end(),
                            [&](const WorkspaceView& w) { return w.id == *stored; });
  if (stored_listed) return stored;
  if (workspaces.size() == 1) return workspaces.front().id;
  return std::nullopt;
}

json::Value object_of(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value object = json::Object{};
  for (const auto& [key, value] : members) object[key] = value;
  return object;
}

// Used wherever a workspace's `team_id` decides the next call. A failed call or decode passes up
// unchanged.
Result<WorkspaceView> lookup_workspace(const Account& account, const std::string& workspace_id) {
  const convex::FunctionOutcome outcome =
      TRY(convex::execute(account.client, CallKind::Query, "workspaces:get",
                          object_of({{"workspaceId", workspace_id}})));
  return convex::decode_result<WorkspaceView>(outcome, "workspaces:get");
}

// Needs a backend profile; a signed-in user whom `users:me` does not know is refused.
Result<json::Value> individual_billing_owner(const Account& account) {
  const std::optional<UserView> user = TRY(account.me());
  if (!user) return Error::other("Sign in before opening individual billing.");
  return object_of({{"kind", "individual"}, {"userId", user->id}});
}

// The owner is the team only when a workspace is given and it has a team id. Example: a personal
// workspace (no `team_id`) gives {"kind":"individual","userId":...}.
Result<json::Value> billing_owner(const Account& account,
                                  const std::optional<std::string>& workspace_id) {
  if (!workspace_id) return individual_billing_owner(account);
  const WorkspaceView workspace = TRY(lookup_workspace(account, *workspace_id));
  if (!workspace.team_id) return individual_billing_owner(account);
  return object_of({{"kind", "team"}, {"teamId", *workspace.team_id}});
}

}  // namespace

Result<Account> Account::connect(const auth::session::Session& session,
                                 convex::ConnectOptions options) {
  // The token is fetched without forcing a refresh, through the caller's refresh function, because
  // `convex::connect` needs it up front.
  std::string token = TRY(session.access_token_with(false, options.refresh).wait().context(
      "Could not authenticate the tessarin Convex connection."));
  // An attempt its caller gave up on builds nothing.
  if (runtime::current_stop_token().stop_requested()) return convex::call_abandoned();
  convex::Connection connection = TRY(convex::connect(session, std::move(token), std::move(options)));
  // Returning early drops the account, and with it the client handle and the renewal task.
  Account account{std::move(connection.client), std::move(connection.renewal)};
  // `ensure_me` runs only when `me` gives none, and its returned string is not kept. An error from
  // either call returns early, dropping the account built above.
  if (!TRY(account.me())) TRY(account.ensure_me());
  return account;
}

// The answer is decoded as an optional, so a backend null becomes an empty result rather than an
// error.
Result<std::optional<UserView>> Account::me() const {
  const convex::FunctionOutcome outcome =
      TRY(convex::execute(client, CallKind::Query, "users:me", json::Value(json::Object{}))
              .context("Convex profile request failed."));
  return convex::decode_result<std::optional<UserView>>(outcome, "users:me");
}

Result<std::string> Account::ensure_me() const {
  const convex::FunctionOutcome outcome =
      TRY(convex::execute(client, CallKind::Action, "users:ensureMe", json::Value(json::Object{}))
              .context("WorkOS account setup failed."));
  return convex::decode_result<std::string>(outcome, "users:ensureMe");
}

// Pages are appended in the backend's order until `is_done`. The first request's cursor is empty,
// so it can never equal a returned string. A later page that hands back the cursor just sent (e.g.
// sent "c1", got "c1", not done) ends with an error instead of looping forever.
Result<std::vector<WorkspaceView>> Account::list_workspaces() const {
  std::vector<WorkspaceView> workspaces;
  std::optional<std::string> cursor;
  for (;;) {
    const convex::FunctionOutcome outcome =
        TRY(convex::execute(client, CallKind::Query, "workspaces:listMine", page_request(cursor))
                .context("Convex workspace list request failed."));
    Page page = TRY(convex::decode_result<Page>(outcome, "workspaces:listMine"));
    std::move(page.workspaces.begin(), page.workspaces.end(), std::back_inserter(workspaces));
    if (page.is_done) return workspaces;
    if (cursor == page.continue_cursor)
      return Error::other(
          "Convex workspace pagination did not advance; refusing to repeat the same page.");
    cursor = std::move(page.continue_cursor);
  }
}

// The stop check sits after every backend call and before the only write. An abandoned sign-in
// therefore leaves the stored selection untouched. An empty `selected` is still written, which
// clears an earlier selection.
Result<SignIn> Account::finish_sign_in() const {
  TRY(ensure_me().context("Signed in, but the tessarin profile could not be recorded."));
  std::vector<WorkspaceView> workspaces = TRY(list_workspaces());
  const std::optional<std::string> stored = TRY(auth::session::Session::workspace_id());
  std::optional<std::string> selected = choose_workspace(workspaces, stored);
  // A sign-in its caller gave up on leaves the selection to the user.
  if (runtime::current_stop_token().stop_requested()) return convex::call_abandoned();
  TRY(auth::session::Session::set_workspace_id(selected));
  return SignIn{std::move(workspaces), std::move(selected)};
}

}  // namespace tessarin::account

namespace tessarin::account {

// The owner is resolved first, so a failed workspace or profile lookup stops before the billing
// action runs.
Result<std::string> Account::billing_url(const std::optional<std::string>& workspace_id) const {
  json::Value owner = TRY(billing_owner(*this, workspace_id));
  const convex::FunctionOutcome outcome =
      TRY(convex::execute(client, CallKind::Action, "billing/stripe:manage", object_of({{"owner", std::move(owner)}}))
              .context("Convex billing request failed."));
  return convex::decode_result<std::string>(outcome, "billing/stripe:manage");
}

// A workspace without a team id is refused before any action is sent.
Result<std::string> Account::management_token(const std::string& workspace_id) const {
  const WorkspaceView workspace = TRY(lookup_workspace(*this, workspace_id));
  if (!workspace.team_id)
    return Error::other("Personal workspaces have no team membership to manage.");
  const convex::FunctionOutcome outcome =
      TRY(convex::execute(client, CallKind::Action, "teams/management:token",
                          object_of({{"teamId", *workspace.team_id}}))
              .context("WorkOS organization management token failed."));
  return convex::decode_result<std::string>(outcome, "teams/management:token");
}

// Two queries run in order, team members first. A failure in either discards both lists.
Result<Members> Account::workspace_members(const std::string& workspace_id) const {
  const WorkspaceView workspace = TRY(lookup_workspace(*this, workspace_id));
  if (!workspace.team_id) return Error::other("Personal workspaces cannot have additional members.");
  Members members;
  const convex::FunctionOutcome team =
      TRY(convex::execute(client, CallKind::Query, "teams:listMembers",
                          object_of({{"teamId", *workspace.team_id}})));
  members.team = TRY(convex::decode_result<std::vector<MemberView>>(team, "teams:listMembers"));
  const convex::FunctionOutcome own =
      TRY(convex::execute(client, CallKind::Query, "workspaces:listMembers",
                          object_of({{"workspaceId", workspace_id}}))
              .context("Convex member list request failed."));
  members.workspace = TRY(convex::decode_result<std::vector<MemberView>>(own, "workspaces:listMembers"));
  return members;
}

// The ids are copied in the given order. Only the outcome's success is checked; its value is not
// read.
Result<void> Account::set_workspace_members(const std::string& workspace_id,
                                            const std::vector<std::string>& user_ids) const {
  json::Value ids = json::Array{};
  for (const std::string& id : user_ids) ids.push_back(id);
  const convex::FunctionOutcome outcome =
      TRY(convex::execute(client, CallKind::Action, "workspaces:setMembers",
                          object_of({{"workspaceId", workspace_id}, {"userIds", std::move(ids)}})));
  TRY(convex::require_success(outcome, "workspaces:setMembers"));
  return {};
}

}  // namespace tessarin::account
