/*
 * Runs the background update watch and the installs that use its result. run_watch waits for the
 * first check, then loops: each check builds an updater, asks the endpoint for a release,
 * downloads the package and holds it in UpdateState, publishes the outcome for the dashboard and
 * offers the version. After a check it pauses for the normal period, or for the shorter
 * after-failure wait when the check failed, and a stop request ends the loop at any wait.
 * install_downloaded takes the held package out of the state and installs it; apply restarts only
 * after a successful install, while quit exits with status 0 whatever the install did.
 */
#include "update/watch.hpp"

#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

#include "diagnostics/log.hpp"
#include "runtime/task.hpp"

namespace tessarin::desktop::update {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin::desktop::update::watch",
                                         "tessarin_desktop_lib::update"};

// The version waiting after this check, or none when the running one is the newest.
Result<std::optional<std::string>> check_and_download(UpdateState& state,
                                                      const MakeUpdater& make_updater,
                                                      const std::stop_token& stop) {
  // A package already held short-circuits the check: its version is returned without building an
  // updater or contacting the endpoint, so later checks never download it again.
  if (std::optional<std::string> held = state.held_version()) return held;
  const std::unique_ptr<Updater> updater =
      TRY(make_updater().context("The updater could not be configured."));
  const std::optional<Release> release =
      TRY(updater->check(stop).context("The update check against the release proxy failed."));
  // No release means the running version is the newest; nothing is held and the caller publishes
  // "none".
  if (!release) return std::nullopt;
  std::string package =
      TRY(updater->download(*release, stop).context("The update download failed."));
  // The release is copied into the state next to the package bytes, so the install later uses the
  // same release that was verified.
  state.hold(DownloadedUpdate{*release, std::move(package)});
  return release->version;
}

// One check, published for the dashboard; false when it failed.
bool check(UpdateState& state, const WatchSetup& setup, const std::stop_token& stop) {
  const Result<std::optional<std::string>> outcome =
      check_and_download(state, setup.make_updater, stop);
  // A stop that arrives during the check turns any outcome into a plain false: nothing is logged
  // or published. run_watch then sees the stop at its next wait and returns.
  if (stop.stop_requested()) return false;
  if (!outcome) {
    TESSARIN_WARN("The update check failed.", {"error", diagnostics::error(outcome.error())});
    // The error chain goes to the dashboard; this only records the failure, and the next check
    // follows after the after-failure pause.
    state.publish_check_failure(outcome.error().chain());
    return false;
  }
  TESSARIN_INFO("Checked for desktop updates.",
                {"ready", outcome->has_value() ? std::string_view(**outcome) : "none"});
  state.publish_checked(*outcome);
  // This also runs when the version comes from an already held package, so the offer is made again
  // after each successful check until the package is installed.
  if (*outcome) setup.offer_update(**outcome);
  return true;
}

Result<void> install_package(const MakeUpdater& make_updater, const DownloadedUpdate& update) {
  const std::unique_ptr<Updater> updater = TRY(make_updater());
  return updater->install(update.release, update.package);
}

// With the default Timings, the first check comes 15 s after start, then one every 4 h after a
// success or 30 min after a failure.
void run_watch(UpdateState& state, const WatchSetup& setup, const std::stop_token& stop) {
  if (state.wait_for_wake(setup.timings.first_check, stop) == WaitEnd::Stopped) return;
  for (;;) {
    const bool checked = check(state, setup, stop);
    const auto pause = checked ? setup.timings.period : setup.timings.after_failure;
    if (state.wait_for_wake(pause, stop) == WaitEnd::Stopped) return;
  }
}

}  // namespace

// The task keeps only the token, and record_watch stores the stop source with the task in the
// state. Whoever holds the state can therefore stop the watch.
void start_watch(std::shared_ptr<UpdateState> state, WatchSetup setup) {
  std::stop_source stop;
  runtime::Task<void> task =
      runtime::spawn([state, setup = std::move(setup), token = stop.get_token()] {
        run_watch(*state, setup, token);
      });
  state->record_watch(WatchTask{std::move(stop), std::move(task)});
}

void spawn_watch(const shell::Shell& shell, std::shared_ptr<UpdateState> state,
                 OfferUpdate offer_update) {
  std::variant<UpdaterSettings, std::string> settings =
      compiled_in_settings(shell.paths().install_root);
  if (const auto* reason = std::get_if<std::string>(&settings)) {
    TESSARIN_INFO(*reason);
    return;
  }
  // The settings are moved into the lambda once; each call of make_updater builds a fresh HTTPS
  // updater from them.
  MakeUpdater make_updater = [settings = std::get<UpdaterSettings>(std::move(settings))] {
    return make_http_updater(settings);
  };
  // The empty braces give the default Timings.
  start_watch(std::move(state), WatchSetup{std::move(make_updater), std::move(offer_update), {}});
}

// The settings are resolved once, when the MakeUpdater is built. If the build or install gave a
// reason instead, every later call fails with that reason as the error.
MakeUpdater compiled_in_updater(const shell::ShellPaths& paths) {
  return
      [settings = compiled_in_settings(paths.install_root)]() -> Result<std::unique_ptr<Updater>> {
        if (const auto* reason = std::get_if<std::string>(&settings)) return Error::other(*reason);
        return make_http_updater(std::get<UpdaterSettings>(settings));
      };
}

Result<bool> install_downloaded(UpdateState& state, const MakeUpdater& make_updater,
                                const Uninstalled& uninstalled) {
  // The package leaves the state before the uninstall check, so a package refused after an
  // uninstall is dropped rather than kept.
  std::optional<DownloadedUpdate> downloaded = state.take_downloaded();
  if (!downloaded) return false;
  if (uninstalled())
    return Error::other("tessarin has been uninstalled; the downloaded update is not installed.");
  // A failed install has already consumed the package; it is not put back, so it is not installed
  // again from this state.
  Result<void> installed = install_package(make_updater, *downloaded);
  if (!installed) {
    state.publish_install_failure(installed.error().chain());
    return std::move(installed).context("Installing the downloaded update failed.").error();
  }
  return true;
}

Result<void> apply(shell::Shell& shell, UpdateState& state, const MakeUpdater& make_updater,
                   const Uninstalled& uninstalled) {
  // False, meaning nothing was waiting, becomes an error, so a restart only happens after a
  // package actually installed.
  if (!TRY(install_downloaded(state, make_updater, uninstalled)))
    return Error::other("No downloaded update is ready to install.");
  shell.restart();
  return {};
}

void quit(shell::Shell& shell, UpdateState& state, const MakeUpdater& make_updater,
          const Uninstalled& uninstalled) {
  // Both a failed install and the uninstalled refusal are only logged here; the exit below runs in
  // every case.
  if (const Result<bool> installed = install_downloaded(state, make_updater, uninstalled);
      !installed)
    TESSARIN_WARN("Could not install the downloaded update while quitting.",
                  {"error", diagnostics::error(installed.error())});
  shell.exit(0);
}

}  // namespace tessarin::desktop::update
