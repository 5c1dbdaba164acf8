/*
 * Builds, for tests, the desktop state and a daemon controller over one session, along with the
 * shell double and fresh update and activity state. app() gathers the shell, a fixed version
 * string and the update and activity state into a snapshot App.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "activity/activity_state.hpp"
#include "auth/session.hpp"
#include "daemon_process.hpp"
#include "service/daemon_controller.hpp"
#include "snapshot/snapshot.hpp"
#include "state/desktop_state.hpp"
#include "support/fake_shell.hpp"
#include "update/state.hpp"

namespace tessarin::test {

// The managed state that the setup step creates, over a given session and the shell double.
// The controller's tool does not exist, so nothing it could start ever runs.
struct DesktopParts {
  explicit DesktopParts(const auth::session::Session& session, desktop::state::Services services = {},
                        desktop::state::Timings timings = {})
      : desktop(std::make_shared<desktop::state::DesktopState>(session, std::move(services),
                                                               timings)),
        controller(std::make_shared<desktop::service::DaemonController>(
            session, "/nonexistent/tessarin/resources/tessarin", short_timings())) {}

  // Short waits so that a test fails fast when the controller probes for, or waits on, a daemon
  // whose tool path does not exist: 500 ms each, polling every 20 ms.
  static daemon_process::Timings short_timings() {
    daemon_process::Timings timings;
    timings.probe = std::chrono::milliseconds(500);
    timings.start_wait = std::chrono::milliseconds(500);
    timings.poll_interval = std::chrono::milliseconds(20);
    return timings;
  }

  // The App holds a pointer to `shell`, so it must not outlive these parts.
  [[nodiscard]] desktop::snapshot::App app() {
    return desktop::snapshot::App{&shell, "0.14.0", update, activity};
  }

  FakeShell shell;
  std::shared_ptr<desktop::state::DesktopState> desktop;
  std::shared_ptr<desktop::service::DaemonController> controller;
  std::shared_ptr<desktop::update::UpdateState> update =
      std::make_shared<desktop::update::UpdateState>();
  std::shared_ptr<desktop::activity::ActivityState> activity =
      std::make_shared<desktop::activity::ActivityState>();
};

}  // namespace tessarin::test
