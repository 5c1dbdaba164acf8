/*
 * Builds the dashboard's DesktopSnapshot by reading each part from its own source. Those sources
 * are the saved config and policy, the session for the account, the connected account for
 * workspace memberships, the local daemon's status and agent list, the update and activity state,
 * and the shell for launch at login. Failures in the account, workspace, daemon and agent parts
 * become error text inside the snapshot. A failure to find the config, read the policy, read the
 * setup status or ask about autostart fails the whole snapshot. Agent-list failures are also
 * logged, once per distinct message, through state shared across calls.
 */
#include "snapshot/snapshot.hpp"

#include <filesystem>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "account/account.hpp"
#include "activity/activity_state.hpp"
#include "daemon.hpp"
#include "daemon_process.hpp"
#include "deployment.hpp"
#include "diagnostics/log.hpp"
#include "local_api/client.hpp"
#include "paths.hpp"
#include "policy.hpp"
#include "service/daemon_controller.hpp"
#include "shell/main_call.hpp"
#include "shell/shell.hpp"
#include "state/desktop_state.hpp"

namespace tessarin::desktop::snapshot {
namespace {

namespace fs = std::filesystem;
using auth::session::Session;

constexpr diagnostics::Module kLogModule{"tessarin_desktop_lib::snapshot"};

// The text of the last agent-list failure that was logged, so that a lasting failure is
// logged once and not on every refresh.
std::mutex agent_list_mutex;
// Shared by every snapshot, whichever thread builds it. It is empty while the last agent-list load
// worked.
std::optional<std::string> agent_list_error;  // guarded by agent_list_mutex

// Keeps only the two flags the page shows from the response policy.
PolicySnapshot shown_policy(const policy::ResponsePolicy& policy) {
  return PolicySnapshot{policy.read_only, policy.network_access};
}

// Any error reading the policy at the config path is returned and fails the snapshot.
Result<PolicySnapshot> saved_policy(const fs::path& config_path) {
  return shown_policy(TRY(policy::ResponsePolicy::read_or_default(config_path)));
}

// A limit that passed reads as the step's own sentence, not the local API's generic one.
template <class T>
Result<T> with_timeout_text(Result<T> outcome, std::string_view text,
                            std::chrono::milliseconds limit) {
  // Successes, and errors whose root is not a timeout, pass through unchanged. Only a timeout gets
  // the step's own sentence.
  if (outcome || outcome.error().root_kind() != ErrorKind::Timeout) return outcome;
  // The limit is printed in seconds: 1500 ms fills the placeholder as 1.5.
  return Error(ErrorKind::Timeout,
               fmt::format(fmt::runtime(text), std::chrono::duration<double>(limit).count()));
}

Result<daemon::DaemonStatus> daemon_status(const Timings& timings) {
  const json::Value data = TRY(with_timeout_text(
      local_api::client::request(local_api::model::request::Status{},
                                 {.request = timings.daemon_status}),
      "The local daemon status request timed out after {} seconds.", timings.daemon_status));
  // A payload that does not read as a DaemonStatus fails with this context added.
  return json::read<daemon::DaemonStatus>(data).context(
      "The local daemon returned an unreadable status payload.");
}

Result<local_api::model::AgentPage> agent_page(std::optional<std::string> cursor,
                                               const Timings& timings) {
  // Only the request limit is set from the snapshot's timings; the other daemon_process limits
  // keep their defaults.
  daemon_process::Timings limits;
  limits.requests.request = timings.agents;
  return with_timeout_text(daemon_process::agents(std::move(cursor), limits),
                           "Loading the workspace's agents timed out after {} seconds.",
                           timings.agents);
}

DaemonSnapshot shown(DaemonState state, std::string detail) {
  DaemonSnapshot daemon;
  daemon.state = state;
  daemon.detail = std::move(detail);
  return daemon;
}

// Copies the daemon's sync, sign-in, runtime and policy facts. A failed-pings error becomes the
// first entry of errors, ahead of any agent-list error added later.
DaemonSnapshot with_daemon(const daemon::DaemonStatus& status) {
  DaemonSnapshot daemon = shown(DaemonState::online, "Connected to the per-user supervisor.");
  daemon.last_sync_at = status.last_sync_at;
  daemon.last_sync_error = status.last_sync_error;
  daemon.sign_in_required = status.sign_in_required;
  daemon.runtimes = status.runtimes;
  if (status.effective_policy) daemon.effective_policy = shown_policy(*status.effective_policy);
  if (status.failed_pings_error) daemon.errors.push_back(*status.failed_pings_error);
  return daemon;
}

// Logs an agent-list failure when it is new, and its end once.
void note_agent_list(const Result<local_api::model::AgentPage>& page) {
  const std::lock_guard lock(agent_list_mutex);
  if (page) {
    if (agent_list_error) TESSARIN_INFO("Loading the workspace's agents works again.");
    agent_list_error.reset();
    return;
  }
  // Compares the full error chain, so a repeated failure stays silent while a different message is
  // logged as new.
  std::string text = page.error().chain();
  if (agent_list_error == text) return;
  TESSARIN_WARN("Could not load the workspace's agents.",
                {"error", diagnostics::error(page.error())});
  agent_list_error = std::move(text);
}

WorkspaceSnapshot without_memberships(std::optional<std::string> selected_id,
                                      std::optional<std::string> error) {
  WorkspaceSnapshot workspace;
  workspace.selected_id = std::move(selected_id);
  workspace.error = std::move(error);
  return workspace;
}

// No selection leaves current empty without an error, but a selection missing from the memberships
// sets the error. For example, a selected "w2" with memberships w1 and w3 ends with no current
// workspace and that message.
WorkspaceSnapshot with_memberships(std::vector<account::WorkspaceView> memberships,
                                   std::optional<std::string> selected_id) {
  WorkspaceSnapshot workspace;
  workspace.available = true;
  workspace.selected_id = std::move(selected_id);
  workspace.memberships = std::move(memberships);
  if (!workspace.selected_id) return workspace;
  for (const account::WorkspaceView& membership : workspace.memberships) {
    if (membership.id != *workspace.selected_id) continue;
    workspace.current = membership;
    return workspace;
  }
  workspace.error = "The selected workspace is no longer available; pick another workspace.";
  return workspace;
}

// Launch at login belongs to the main thread; the builder runs on a task.
Result<bool> autostart_enabled(shell::Shell& shell) {
  return shell::call_on_main(
      shell, [&shell] { return shell.autostart_enabled(); },
      "The application ended before it could tell whether it starts at login.");
}

Result<setup::status::SetupStatus> setup_status(const DaemonSnapshot& daemon) {
  setup::status::SetupStatus status = TRY(setup::status::status());
  if (daemon.runtimes) status.include_detected_agents(daemon.runtimes->codex, daemon.runtimes->claude);
  return status;
}

}  // namespace

// Used when the status request failed. A controller that reports Running is still shown as
// offline, because the probe failed; only Failed maps to the error state.
DaemonSnapshot daemon_from_controller(const service::ControllerStatus& status, const Error& failure) {
  struct Shown {
    const Error& failure;
    DaemonSnapshot operator()(const service::Offline& offline) const {
      return shown(DaemonState::offline, offline.detail);
    }
    DaemonSnapshot operator()(const service::Starting&) const {
      return shown(DaemonState::starting,
                   "Starting the daemon and waiting for its private endpoint.");
    }
    DaemonSnapshot operator()(const service::Running&) const {
      return shown(DaemonState::offline, "Local daemon probe failed: " + failure.chain());
    }
    DaemonSnapshot operator()(const service::Failed& failed) const {
      return shown(DaemonState::error, failed.message);
    }
  };
  return std::visit(Shown{failure}, status);
}

// Checks in order: an unreadable sign-in state, an expired session, not signed in, then the
// profile. The first check that stops leaves the account without a user, with error text in every
// case except a plain sign-out.
AccountSnapshot account_snapshot(const Session& session) {
  AccountSnapshot account;
  account.configured = deployment::workos_client_id().has_value();
  Result<auth::session::SignInState> state = session.sign_in_state();
  if (!state) {
    account.error = state.error().chain();
    return account;
  }
  if (state->expired) {
    account.error = std::move(state->expired);
    return account;
  }
  if (!state->signed_in) return account;
  Result<std::optional<auth::session::Profile>> profile = Session::profile();
  if (!profile) {
    account.error = profile.error().chain();
    return account;
  }
  account.user = std::move(*profile);
  return account;
}

WorkspaceSnapshot workspace_snapshot(state::DesktopState& desktop, const AccountSnapshot& account) {
  // Without a signed-in user the workspace part keeps its defaults and carries no error.
  if (!account.user) return WorkspaceSnapshot{};
  Result<std::optional<std::string>> stored = Session::workspace_id();
  if (!stored) return without_memberships(std::nullopt, stored.error().chain());
  Result<std::vector<account::WorkspaceView>> memberships =
      desktop.with_account([](const account::Account& connected) {
        return connected.list_workspaces();
      });
  // When the memberships cannot be listed, the stored selection is still shown, with available
  // left false.
  if (!memberships) return without_memberships(std::move(*stored), memberships.error().chain());
  return with_memberships(std::move(*memberships), std::move(*stored));
}

DaemonPart daemon_snapshot(const service::DaemonController& controller,
                           std::optional<std::string> agent_cursor, const Timings& timings) {
  Result<daemon::DaemonStatus> status = daemon_status(timings);
  DaemonPart part;
  // Without a daemon status the part carries only the controller's view: no failed pings, agents
  // or cursor.
  if (!status) {
    part.daemon = daemon_from_controller(controller.status(), status.error());
    return part;
  }
  part.daemon = with_daemon(*status);
  part.failed_pings = std::move(status->failed_pings);
  Result<local_api::model::AgentPage> page = agent_page(std::move(agent_cursor), timings);
  note_agent_list(page);
  // An agent-list failure does not fail the part. The daemon still shows online, with the failure
  // added to its errors.
  if (!page) {
    part.daemon.errors.push_back("Could not load the workspace's agents: " + page.error().chain());
    return part;
  }
  part.agents = std::move(page->agents);
  part.agents_cursor = std::move(page->cursor);
  return part;
}

// Any TRY below ends the whole snapshot with that error. The workspace step needs the account's
// user and the setup step needs the daemon's runtimes, so each runs after the part it reads.
Result<DesktopSnapshot> snapshot(const App& app, state::DesktopState& desktop,
                                 const service::DaemonController& controller,
                                 std::optional<std::string> agent_cursor, const Timings& timings) {
  DesktopSnapshot snapshot;
  snapshot.config_path = TRY(paths::default_config_path());
  snapshot.policy = TRY(saved_policy(snapshot.config_path));
  snapshot.account = account_snapshot(desktop.session());
  snapshot.workspace = workspace_snapshot(desktop, snapshot.account);
  DaemonPart daemon = daemon_snapshot(controller, std::move(agent_cursor), timings);
  snapshot.daemon = std::move(daemon.daemon);
  snapshot.agents = std::move(daemon.agents);
  snapshot.agents_cursor = std::move(daemon.agents_cursor);
  snapshot.failed_pings = std::move(daemon.failed_pings);
  snapshot.update = app.update->snapshot();
  snapshot.setup = TRY(setup_status(snapshot.daemon));
  snapshot.app_version = app.version;
  // Asked of the main thread through the shell; an error here fails the snapshot.
  snapshot.autostart = TRY(autostart_enabled(*app.shell));
  snapshot.activity = app.activity->recent();
  return snapshot;
}

}  // namespace tessarin::desktop::snapshot
