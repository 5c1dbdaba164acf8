#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/session.hpp"
#include "error.hpp"
#include "managed_fwd.hpp"
#include "service/daemon_controller.hpp"
#include "snapshot/records.hpp"

// The dashboard's one view of everything, gathered step by step in a fixed order. Most
// failures become text inside the part they concern; only four fail the whole snapshot.
namespace tessarin::desktop::snapshot {

struct Timings {
  std::chrono::milliseconds daemon_status{5'000};
  std::chrono::milliseconds agents{5'000};
};

// What the builder reads of the application besides the desktop state and the controller.
struct App {
  shell::Shell* shell = nullptr;  // launch at login, asked on the main thread
  std::string version;
  std::shared_ptr<update::UpdateState> update;
  std::shared_ptr<activity::ActivityState> activity;
};

// The daemon's part of the snapshot: its record, and the agents and failed pings that only
// a daemon that answered gives.
struct DaemonPart {
  DaemonSnapshot daemon;
  std::vector<convex::AgentView> agents;
  std::optional<std::string> agents_cursor;
  std::vector<convex::PingView> failed_pings;
};

// Blocks; runs as a task. Fails when the policy file's path cannot be had or the file cannot
// be read, when the setup status fails, or when launch at login cannot be told.
[[nodiscard]] Result<DesktopSnapshot> snapshot(const App& app, state::DesktopState& desktop,
                                               const service::DaemonController& controller,
                                               std::optional<std::string> agent_cursor,
                                               const Timings& timings = {});

// Never fail: what cannot be read becomes the part's error text.
[[nodiscard]] AccountSnapshot account_snapshot(const auth::session::Session& session);
[[nodiscard]] WorkspaceSnapshot workspace_snapshot(state::DesktopState& desktop,
                                                   const AccountSnapshot& account);
// What the dashboard shows when the daemon did not answer `failure`: the controller's last
// recorded state.
[[nodiscard]] DaemonSnapshot daemon_from_controller(const service::ControllerStatus& status,
                                                    const Error& failure);
[[nodiscard]] DaemonPart daemon_snapshot(const service::DaemonController& controller,
                                         std::optional<std::string> agent_cursor,
                                         const Timings& timings = {});

}  // namespace tessarin::desktop::snapshot
