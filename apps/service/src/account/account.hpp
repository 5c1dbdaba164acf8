#pragma once

// One signed-in connection to the backend and the account's basic calls: the user's
// profile, recording the user, the workspace list, completing a sign-in, and the dashboard's
// billing and member exchanges.

#include <optional>
#include <string>
#include <vector>

#include "account/records.hpp"
#include "auth/session.hpp"
#include "convex/client.hpp"
#include "convex/connect.hpp"
#include "convex/renewal.hpp"
#include "error.hpp"

namespace tessarin::account {

// The result of completing a sign-in.
struct SignIn {
  std::vector<WorkspaceView> workspaces;  // in the backend's order
  std::optional<std::string> selected_workspace_id;  // absent when none was chosen

  bool operator==(const SignIn&) const = default;
};

// Dropping an account drops its client handle and ends its renewal task. Its operations
// stop at their next step once the calling thread's stop token (runtime/stop_scope) is
// stopped: no further backend call, no change of the stored selection.
struct Account {
  convex::BackendClient client;
  convex::Renewal renewal;

  // Connects for the signed-in session and makes sure the backend knows the user. On
  // failure nothing it built is left running.
  [[nodiscard]] static Result<Account> connect(const auth::session::Session& session,
                                               convex::ConnectOptions options = {});

  // The user's backend profile; nothing when the backend has none yet.
  [[nodiscard]] Result<std::optional<UserView>> me() const;
  // Records the user with the backend; gives what the backend returns.
  [[nodiscard]] Result<std::string> ensure_me() const;
  // All of the user's workspaces, page by page.
  [[nodiscard]] Result<std::vector<WorkspaceView>> list_workspaces() const;
  // Records the user, lists the workspaces and saves the selected one: the stored selection
  // while it is listed, else the only workspace, else none.
  [[nodiscard]] Result<SignIn> finish_sign_in() const;

  // The billing address of the workspace's team, or the user's own for a personal workspace
  // or when no workspace is given.
  [[nodiscard]] Result<std::string> billing_url(const std::optional<std::string>& workspace_id) const;
  // A token for managing the members of the workspace's team.
  [[nodiscard]] Result<std::string> management_token(const std::string& workspace_id) const;
  // The members of the workspace's team, then of the workspace.
  [[nodiscard]] Result<Members> workspace_members(const std::string& workspace_id) const;
  // Makes the given users, in this order, the workspace's members.
  [[nodiscard]] Result<void> set_workspace_members(const std::string& workspace_id,
                                                   const std::vector<std::string>& user_ids) const;
};

}  // namespace tessarin::account
