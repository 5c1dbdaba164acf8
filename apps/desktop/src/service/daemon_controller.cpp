/*
 * Serialises daemon starts, stops and restarts under one operation lock and publishes each outcome
 * as a status read under a shared lock. A start first checks sign-in and then a selected
 * workspace, and records Offline with the matching reason when either is missing. Otherwise it
 * records Starting, picks the installed tool or the resource copy, and starts or ensures the
 * daemon before recording Running. Any error on that path is logged and recorded as Failed.
 */
#include "service/daemon_controller.hpp"

#include <utility>

#include "daemon_process.hpp"
#include "diagnostics/log.hpp"
#include "paths/installation_record.hpp"

namespace tessarin::desktop::service {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin_desktop_lib::service"};

}  // namespace

DaemonController::DaemonController(auth::session::Session session,
                                   std::filesystem::path resource_cli)
    : DaemonController(std::move(session), std::move(resource_cli), daemon_process::Timings{}) {}

DaemonController::DaemonController(auth::session::Session session,
                                   std::filesystem::path resource_cli,
                                   const daemon_process::Timings& timings)
    : session_(std::move(session)),
      resource_cli_(std::move(resource_cli)),
      timings_(std::make_unique<const daemon_process::Timings>(timings)) {}

// Defined here, where Timings is a complete type, so the unique_ptr can destroy it.
DaemonController::~DaemonController() = default;

void DaemonController::ensure_running() {
  const std::lock_guard operation(operation_lock_);
  // The failure is already logged and recorded.
  (void)start();
}

Result<void> DaemonController::stop(std::string_view reason) {
  const std::lock_guard operation(operation_lock_);
  // A failed stop returns before anything is recorded, so the status keeps its previous value.
  TRY(daemon_process::stop_running(*timings_));
  record(Offline{std::string(reason)});
  return {};
}

Result<void> DaemonController::restart() {
  const std::lock_guard operation(operation_lock_);
  // The stop runs whether or not the session is signed in; start_checked decides afterwards
  // whether anything runs again.
  TRY(daemon_process::stop_running(*timings_));
  return start();
}

ControllerStatus DaemonController::status() const {
  const std::shared_lock read(status_lock_);
  return status_;
}

Result<void> DaemonController::start() {
  Result<void> started = start_checked();
  if (!started) {
    TESSARIN_WARN("Could not start the daemon.", {"error", diagnostics::error(started.error())});
    record(Failed{started.error().chain()});
  }
  return started;
}

Result<void> DaemonController::start_checked() {
  // A failing sign-in check returns its error through TRY, and start records it as Failed. Being
  // signed out is not a failure: it records Offline and returns success.
  if (!TRY(session_.is_signed_in())) {
    record(Offline{std::string(kSignInRequired)});
    return {};
  }
  if (!TRY(auth::session::Session::selected_workspace_id())) {
    record(Offline{std::string(kNoWorkspace)});
    return {};
  }
  // Shown while the slow steps below run.
  record(Starting{});
  // A recorded path is used as it is, even when its file is gone: the daemon start reports it.
  const std::filesystem::path executable = TRY(paths::installed_cli_path()).value_or(resource_cli_);
  // superseded_by chooses between start_at and ensure_at for the same executable and timings. A
  // failure in either one returns before Running is recorded.
  if (daemon_process::superseded_by(executable, *timings_)) {
    TRY(daemon_process::start_at(executable, *timings_));
  } else {
    TRY(daemon_process::ensure_at(executable, *timings_));
  }
  record(Running{});
  return {};
}

void DaemonController::record(ControllerStatus status) {
  // Exclusive while writing, so status() never copies a half-assigned variant.
  const std::unique_lock write(status_lock_);
  status_ = std::move(status);
}

}  // namespace tessarin::desktop::service
