#pragma once

#include <optional>
#include <string>
#include <vector>

// The backend's account records, as its functions return them. The texts are the backend's
// and pass through unchanged; the dashboard interprets them. Numbers are held as doubles, as
// the backend sends them; times are milliseconds since the Unix epoch. Their JSON field tables
// are in `account/records_json.hpp`, so that holders of these values need not pull in the
// JSON library.
namespace tessarin::account {

// The billing state of a user or a workspace.
struct BillingView {
  std::string plan;
  std::optional<double> trial_ends_at;
  std::optional<std::string> subscription_status;
  std::optional<double> seats;
  std::optional<double> current_period_end;
  std::optional<bool> cancel_at_period_end;
  bool granted = false;
  std::optional<double> grant_expires_at;
  std::optional<double> founder_number;

  bool operator==(const BillingView&) const = default;
};

// The backend's record of the signed-in user.
struct UserView {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  BillingView billing;

  bool operator==(const UserView&) const = default;
};

// One workspace as the user sees it.
struct WorkspaceView {
  std::string id;
  std::string name;
  std::optional<std::string> team_id;  // none for the user's personal workspace
  std::optional<std::string> sync_error;
  double member_count = 0;
  bool admin = false;
  BillingView billing;

  bool operator==(const WorkspaceView&) const = default;
};

// One member of a team or a workspace.
struct MemberView {
  std::string user_id;
  std::string email;
  std::optional<std::string> name;

  bool operator==(const MemberView&) const = default;
};

// The members of a workspace's team and of the workspace itself, each in the backend's order.
struct Members {
  std::vector<MemberView> team;
  std::vector<MemberView> workspace;

  bool operator==(const Members&) const = default;
};

// One page of the user's workspaces; `continue_cursor` asks for the next one.
struct Page {
  std::vector<WorkspaceView> workspaces;
  bool is_done = false;
  std::string continue_cursor;

  bool operator==(const Page&) const = default;
};

}  // namespace tessarin::account
