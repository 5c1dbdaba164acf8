/*
 * Controls the local tessarin daemon process from the client side: asks whether one answers, shuts
 * it down, spawns a fresh one and waits for it, and forwards agent and policy requests. probe
 * counts a missing or refusing socket as "no daemon" and other failures as errors; stop_running
 * and spawn_and_wait poll probe every poll_interval until their deadlines. start_at and ensure_at
 * hold the STARTING lock around stopping and spawning so callers in this process do not start two
 * daemons. superseded_by compares the running daemon's version and executable with the installed
 * ones.
 */
#include "daemon_process.hpp"

#include <fcntl.h>

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "client_log/file.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/setup.hpp"
#include "paths.hpp"
#include "paths/components.hpp"
#include "semver.hpp"
#include "text.hpp"
#include "unix_socket.hpp"
#include "update.hpp"

namespace tessarin::daemon_process {
namespace {

namespace fs = std::filesystem;
namespace request = local_api::model::request;
using Clock = std::chrono::steady_clock;
using runtime::process::Child;

constexpr diagnostics::Module kLogModule{"tessarin::daemon_process"};
constexpr std::string_view kLogName = "daemon.stderr.log";

// Example: 1500 ms gives 1.5, as shown in the timeout messages.
double seconds(std::chrono::milliseconds duration) {
  return std::chrono::duration<double>(duration).count();
}

// True only for a successful request that found a daemon; a timeout or other error counts as not
// answering.
bool answers(const Result<std::optional<Probe>>& probed) {
  return probed.has_value() && probed->has_value();
}

Result<UniqueFd> duplicate(int fd) {
  // F_DUPFD_CLOEXEC returns the lowest free descriptor with close-on-exec set, so standard output
  // and standard error each own a separate UniqueFd.
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return Error::last_os_error();
  return copy;
}

// The exit text of the not-ready message: empty while the child runs or cannot be asked.
std::string exit_text(Child& child) {
  const Result<std::optional<runtime::process::ExitStatus>> status = child.try_wait();
  // Both a failed try_wait and a child still running leave the text empty.
  if (!status.has_value() || !status->has_value()) return "";
  return fmt::format(" It exited with {}.", (*status)->text());
}

// Whether the daemon runs from an executable other than `exe`. The daemon names its executable
// canonically; one that names none, or an `exe` that cannot be resolved, does not count.
bool runs_elsewhere(const Probe& running, const fs::path& exe) {
  if (!running.executable) return false;
  std::error_code code;
  // Canonical paths make a symlink to the daemon's own binary count as the same executable.
  const fs::path canonical = fs::canonical(exe, code);
  return !code && !paths::same_path(canonical, *running.executable);
}

// A missing or unparsable version becomes nullopt, which superseded_by treats as unknown.
std::optional<semver::Version> version_of(const Probe& running) {
  if (!running.version) return std::nullopt;
  Result<semver::Version> version = semver::Version::parse(*running.version);
  if (!version.has_value()) return std::nullopt;
  return std::move(*version);
}

// A failed probe request: nothing listening means no daemon; anything else is the failure.
Result<std::optional<Probe>> no_daemon_or_failure(Error error, std::chrono::milliseconds limit) {
  // Checked before the absence test, so a request that ran out of time reports the timeout, e.g.
  // "after 2 seconds" for a 2000 ms limit.
  if (unix_socket::is_deadline_passed(error))
    return Error(ErrorKind::Timeout,
                 fmt::format("The local daemon probe timed out after {} seconds.", seconds(limit)));
  if (endpoint_absent(error)) return std::optional<Probe>();
  return tl::unexpected(std::move(error));
}

}  // namespace

Result<std::optional<Probe>> probe(const Timings& timings) {
  Result<json::Value> data =
      local_api::client::request_inner(request::Probe{}, Clock::now() + timings.probe);
  if (!data.has_value()) return no_daemon_or_failure(std::move(data.error()), timings.probe);
  // A reply that does not read as a Probe is an error, not "no daemon".
  return std::optional<Probe>(
      TRY(json::read<Probe>(*data).context("The local daemon returned an unreadable probe.")));
}

bool endpoint_absent(const Error& error) {
  // ENOENT: no socket file; ECONNREFUSED: a socket file with nothing listening on it.
  return error.has_io(std::errc::no_such_file_or_directory) ||
         error.has_io(std::errc::connection_refused);
}

Result<void> stop_running(const Timings& timings) {
  // With no daemon there is nothing to stop.
  if (!TRY(probe(timings))) return {};
  TRY(local_api::client::request(request::Shutdown{}, timings.requests)
          .context("The running tessarin daemon did not accept shutdown."));
  const Clock::time_point deadline = Clock::now() + timings.stop_wait;
  while (Clock::now() < deadline) {
    // A probe that fails in any way counts as the daemon being gone.
    if (!answers(probe(timings))) return {};
    std::this_thread::sleep_for(timings.poll_interval);
  }
  return Error::other(fmt::format(
      "The tessarin daemon accepted shutdown but its endpoint remained online for {} seconds.",
      seconds(timings.stop_wait)));
}

Result<fs::path> daemon_log_path() {
  return TRY(diagnostics::log_dir()) / kLogName;
}

Result<Child> spawn_daemon(const fs::path& exe) {
  const fs::path state_dir = TRY(paths::state_dir());
  const fs::path log_path = TRY(daemon_log_path());
  // Standard output and standard error share the rotated log; the parent's descriptors close on
  // return, after spawn.
  const UniqueFd output = TRY(client_log::file::open_rotated(log_path).with_context(
      [&] { return fmt::format("Could not open daemon log {}.", display(log_path)); }));
  const UniqueFd error_output =
      TRY(duplicate(output.get()).context("Could not duplicate the daemon log file handle."));

  runtime::process::Command command(exe);
  command.arguments = {"daemon"};
  command.working_directory = state_dir;
  command.environment = {{"TESSARIN_DAEMON_DETACHED", "1"}};
  command.standard_input = runtime::process::Stdio::null();
  command.standard_output = runtime::process::Stdio::file(output.get());
  command.standard_error = runtime::process::Stdio::file(error_output.get());
  // A process group of its own keeps terminal signals sent to the client's foreground group, such
  // as Ctrl-C, from reaching the daemon.
  command.own_process_group = true;
  Child child = TRY(runtime::process::spawn(command).with_context([&] {
    return fmt::format("Could not start the tessarin daemon with executable {}.", display(exe));
  }));
  TESSARIN_INFO("Started the tessarin daemon.", {"pid", child.pid()}, {"executable", display(exe)});
  return child;
}

// Example with start_wait 10 s and poll_interval 100 ms: about a hundred probes; if none answers,
// the error names the exit status if the child has already exited, and the child is reaped in the
// background.
Result<void> spawn_and_wait(const fs::path& exe, const Timings& timings) {
  Child child = TRY(spawn_daemon(exe));
  const Clock::time_point deadline = Clock::now() + timings.start_wait;
  while (!answers(probe(timings))) {
    if (Clock::now() >= deadline) {
      const std::string exited = exit_text(child);
      std::move(child).reap_in_background();
      const fs::path log_path = TRY(daemon_log_path());
      return Error::other(fmt::format(
          "The tessarin daemon did not become ready within {} seconds.{} Inspect {} for the "
          "startup error.",
          seconds(timings.start_wait), exited, display(log_path)));
    }
    std::this_thread::sleep_for(timings.poll_interval);
  }
  std::move(child).reap_in_background();
  return {};
}

Result<local_api::model::AgentPage> agents(std::optional<std::string> cursor,
                                           const Timings& timings) {
  const json::Value data =
      TRY(local_api::client::request(request::Agents{std::move(cursor)}, timings.requests));
  return json::read<local_api::model::AgentPage>(data).context(
      "The local daemon returned an unreadable agent list.");
}

// Examples: running 1.2.0 with 1.3.0 installed gives true; equal versions give true only when the
// daemon runs from another executable; a newer running daemon gives false; a daemon without a
// version falls back to the executable check; an unreadable installed version gives false.
bool superseded_by(const fs::path& exe, const Timings& timings) {
  const Result<std::optional<Probe>> probed = probe(timings);
  if (!answers(probed)) return false;
  const Probe& running = **probed;
  const bool elsewhere = runs_elsewhere(running, exe);
  const std::optional<semver::Version> running_version = version_of(running);
  const Result<semver::Version> installed = update::installed_cli_version(exe);
  if (!installed.has_value()) return false;
  if (!running_version) return elsewhere;
  const std::strong_ordering order = *running_version <=> *installed;
  if (order < 0) return true;
  return order == 0 && elsewhere;
}

Result<void> start_at(const fs::path& exe, const Timings& timings) {
  const std::lock_guard starting(STARTING);
  // A daemon still answering after the shutdown wait fails the call before anything is spawned.
  TRY(stop_running(timings));
  return spawn_and_wait(exe, timings);
}

Result<void> ensure_at(const fs::path& exe, const Timings& timings) {
  // The first probe, without the lock, spares the common case of a running daemon from waiting on
  // it.
  if (TRY(probe(timings))) return {};
  const std::lock_guard starting(STARTING);
  // Someone else may have started one while we waited for the lock.
  if (TRY(probe(timings))) return {};
  return spawn_and_wait(exe, timings);
}

Result<void> apply_policy(const policy::ResponsePolicy& policy, const Timings& timings) {
  Result<json::Value> reply =
      local_api::client::request(request::ApplyPolicy{policy}, timings.requests);
  // With no daemon running there is nothing to tell, which counts as success.
  if (reply.has_value() || endpoint_absent(reply.error())) return {};
  return std::move(reply.error())
      .context("Policy was saved but the running daemon did not acknowledge it.");
}

}  // namespace tessarin::daemon_process
