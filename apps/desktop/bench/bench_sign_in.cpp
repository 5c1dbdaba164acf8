// Signs the user of HOME in as the dashboard does, for the footprint benchmark signed in:
// the device sign-in through the desktop's own sign-in steps and state (the refresh token
// into the system keyring, the user into `session.toml`, the sign-in finished on the
// backend), then the workspace choice as the dashboard's "Select" saves it. Usage:
//
//   desktop_bench_sign_in --workos-origin   prints the WorkOS origin built into this build
//   desktop_bench_sign_in WORKSPACE_ID      signs in and selects WORKSPACE_ID
//
// WorkOS is reached at the built-in origin, so the sign-in refuses to run unless that is a
// loopback address (a fake); the backend is TESSARIN_CONVEX_URL, the client id
// TESSARIN_WORKOS_CLIENT_ID, as for the application.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "auth/workos.hpp"
#include "error.hpp"
#include "service/daemon_controller.hpp"
#include "sign_in/sign_in.hpp"
#include "state/desktop_state.hpp"

namespace {

using namespace tessarin;
using namespace tessarin::desktop;
using namespace std::chrono_literals;

constexpr std::string_view kLoopbackOrigin = "http://127.0.0.1:";
constexpr int kPolls = 20;

Result<void> sign_in_and_select(const std::string& workspace_id) {
  if (!auth::workos::kApiOrigin.starts_with(kLoopbackOrigin))
    return Error::other("This build reaches WorkOS at " + std::string(auth::workos::kApiOrigin) +
                        ", not at a fake on 127.0.0.1; configure it with "
                        "-DTESSARIN_WORKOS_API_ORIGIN=http://127.0.0.1:PORT.");
  const std::shared_ptr<state::DesktopState> desktop = TRY(state::DesktopState::create());
  // No workspace is selected while the sign-in runs (the fake lists two), so the controller
  // never starts a daemon from here; the empty path would make such a start fail loudly.
  service::DaemonController controller(desktop->session(), std::filesystem::path());
  const auth::workos::DeviceLogin login = TRY(sign_in::start(*desktop));
  for (int poll = 0; poll < kPolls; ++poll) {
    const sign_in::DeviceLoginState state = TRY(sign_in::poll(*desktop, controller));
    if (state == sign_in::DeviceLoginState::Complete)
      return auth::session::Session::set_workspace_id(workspace_id);
    if (state != sign_in::DeviceLoginState::Pending && state != sign_in::DeviceLoginState::SlowDown)
      return Error::other("The device sign-in ended " + std::string(sign_in::name(state)) + ".");
    std::this_thread::sleep_for(std::chrono::seconds(login.interval));
  }
  return Error::other("The device sign-in was not approved in time.");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: desktop_bench_sign_in --workos-origin | WORKSPACE_ID\n";
    return 2;
  }
  const std::string argument = argv[1];
  if (argument == "--workos-origin") {
    std::cout << auth::workos::kApiOrigin << "\n";
    return 0;
  }
  if (const Result<void> done = sign_in_and_select(argument); !done) {
    std::cerr << "desktop_bench_sign_in: " << done.error().chain() << "\n";
    return 1;
  }
  return 0;
}
