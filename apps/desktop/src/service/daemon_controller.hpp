#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

#include "auth/session.hpp"
#include "error.hpp"

namespace tessarin::daemon_process {
struct Timings;
}  // namespace tessarin::daemon_process

// The desktop application's one owner of the daemon's lifecycle: whether it may run (signed
// in, with a workspace selected), which copy of the tool runs it, when a running one gives
// way, and the reason shown while it does not run.
namespace tessarin::desktop::service {

// Why no daemon runs, as the dashboard shows it.
inline constexpr std::string_view kNotStarted = "The daemon has not started yet.";
inline constexpr std::string_view kSignInRequired = "Sign in to start syncing.";
inline constexpr std::string_view kNoWorkspace =
    "Create a workspace or accept an invitation, then refresh workspaces.";
inline constexpr std::string_view kUninstalling = "tessarin is being uninstalled.";

struct Offline {
  std::string detail;
  bool operator==(const Offline&) const = default;
};
struct Starting {
  bool operator==(const Starting&) const = default;
};
struct Running {
  bool operator==(const Running&) const = default;
};
struct Failed {
  std::string message;  // the error's chain
  bool operator==(const Failed&) const = default;
};

// What the controller last did to the daemon, not the daemon's live health: a daemon that
// died after starting stays `Running` here.
using ControllerStatus = std::variant<Offline, Starting, Running, Failed>;

// Created once at start-up and shared. Every operation blocks; callers run them as tasks.
// Starts, stops and restarts never overlap; the status can be read at any time, also while
// one of them waits for the daemon.
class DaemonController {
 public:
  // `session` shares its token cache and credential store with the desktop state's;
  // `resource_cli` is the tool's copy in the application's resources, run when the
  // installation record names no tool. Does no input or output.
  DaemonController(auth::session::Session session, std::filesystem::path resource_cli);
  DaemonController(auth::session::Session session, std::filesystem::path resource_cli,
                   const daemon_process::Timings& timings);
  DaemonController(const DaemonController&) = delete;
  DaemonController& operator=(const DaemonController&) = delete;
  ~DaemonController();

  // Starts the daemon unless a suitable one answers. A failure shows only in the status and
  // the log.
  void ensure_running();
  // Stops a running daemon and records `reason`; on failure the status stays as it was.
  [[nodiscard]] Result<void> stop(std::string_view reason);
  // Stops any running daemon, then starts as `ensure_running` does, so that a restart while
  // signed out still stops the daemon. When the stop fails, nothing is started or recorded.
  [[nodiscard]] Result<void> restart();

  [[nodiscard]] ControllerStatus status() const;

 private:
  // Called only with the operation lock held; a failure is logged and recorded.
  [[nodiscard]] Result<void> start();
  [[nodiscard]] Result<void> start_checked();
  void record(ControllerStatus status);

  auth::session::Session session_;
  std::filesystem::path resource_cli_;
  std::unique_ptr<const daemon_process::Timings> timings_;
  std::mutex operation_lock_;  // taken before `status_lock_`, never while it is held
  mutable std::shared_mutex status_lock_;
  ControllerStatus status_{Offline{std::string(kNotStarted)}};
};

}  // namespace tessarin::desktop::service
