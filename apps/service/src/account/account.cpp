#include "account/account.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "account/records_json.hpp"
#include "convex/call.hpp"
#include "json.hpp"

namespace tessarin::account {
namespace {

using convex::CallKind;

constexpr double kPageSize = 100;

json::Value page_request(const std::optional<std::string>& cursor) {
  json::Value options = json::Object{};
  options["numItems"] = kPageSize;
  options["cursor"] = cursor ? json::Value(*cursor) : json::Value(nullptr);
  json::Value args = json::Object{};
  args["paginationOpts"] = std::move(options);
  return args;
}

std::optional<std::string> choose_workspace(const std::vector<WorkspaceView>& workspaces,
                                            const std::optional<std::string>& stored) {
  const bool stored_listed =
      stored && std::any_of(workspaces.begin(), workspaces.end(),
                            [&](const WorkspaceView& w) { return w.id == *stored; });
  if (stored_listed) return stored;
  if (workspaces.size() == 1) return workspaces.front().id;
  return std::nullopt;
}

}  // namespace

Result<Account> Account::connect(const auth::session::Session& session,
                                 convex::ConnectOptions options) {
  std::string token = TRY(session.access_token_with(false, options.refresh).wait().context(
      "Could not authenticate the tessarin Convex connection."));
  convex::Connection connection = TRY(convex::connect(session, std::move(token), std::move(options)));
  // Returning early drops the account, and with it the client handle and the renewal task.
  Account account{std::move(connection.client), std::move(connection.renewal)};
  if (!TRY(account.me())) TRY(account.ensure_me());
  return account;
}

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

Result<SignIn> Account::finish_sign_in() const {
  TRY(ensure_me().context("Signed in, but the tessarin profile could not be recorded."));
  std::vector<WorkspaceView> workspaces = TRY(list_workspaces());
  const std::optional<std::string> stored = TRY(auth::session::Session::workspace_id());
  std::optional<std::string> selected = choose_workspace(workspaces, stored);
  TRY(auth::session::Session::set_workspace_id(selected));
  return SignIn{std::move(workspaces), std::move(selected)};
}

}  // namespace tessarin::account
