#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "error.hpp"
#include "json.hpp"
#include "local_api/client.hpp"
#include "local_api/model.hpp"
#include "policy.hpp"
#include "runtime/process.hpp"

// Starting, finding, replacing and stopping the command-line tool's daemon, and the requests
// that only make sense to a running one. Every operation blocks its thread; callers run them
// as tasks. A daemon started here outlives the application: nothing here signals it.
namespace tessarin::daemon_process {

// What a running daemon says about itself: the data of its reply to "probe".
struct Probe {
  std::optional<std::string> version;     // a semantic version, as its tool states it
  std::optional<std::string> executable;  // the path of the executable it runs from

  bool operator==(const Probe&) const = default;
};

constexpr auto json_record(json::Tag<Probe>) {
  return json::record("Probe", json::ArrayForm::accept, json::field<&Probe::version>("version"),
                      json::field<&Probe::executable>("executable"));
}

struct Timings {
  std::chrono::milliseconds probe{2'000};       // one probe, connecting included
  std::chrono::milliseconds stop_wait{8'000};   // for the endpoint to go after "shutdown"
  std::chrono::milliseconds start_wait{8'000};  // for a started daemon to answer
  std::chrono::milliseconds poll_interval{100};
  local_api::client::Timings requests;  // "shutdown", "agents" and "applyPolicy"
};

// Held by whoever spawns a daemon, so that two start attempts of this process never both do.
inline std::mutex STARTING;

// The running daemon's probe; absent when nothing listens on the socket.
[[nodiscard]] Result<std::optional<Probe>> probe(const Timings& timings = {});

// Makes sure no daemon answers any more: asks a running one to shut down and waits until its
// endpoint is gone. A probe failing during that wait counts as gone.
[[nodiscard]] Result<void> stop_running(const Timings& timings = {});

// Starts `exe daemon` detached: the state directory as working directory,
// TESSARIN_DAEMON_DETACHED=1, the null device as input, both outputs appended to
// `daemon.stderr.log`, in a process group of its own, with nothing else of ours.
[[nodiscard]] Result<runtime::process::Child> spawn_daemon(const std::filesystem::path& exe);

// `daemon.stderr.log` in the log directory.
[[nodiscard]] Result<std::filesystem::path> daemon_log_path();

// Spawns a daemon and waits until it answers a probe. Either way the child is left to a
// waiter thread that reaps it whenever it ends.
[[nodiscard]] Result<void> spawn_and_wait(const std::filesystem::path& exe,
                                          const Timings& timings = {});

// True when the chain shows that nothing listens at the socket: no socket file, or a socket
// file without a listener.
[[nodiscard]] bool endpoint_absent(const Error& error);

// One page of the workspace's agents; absent `cursor` asks for the first. Having no daemon to
// ask is an error here.
[[nodiscard]] Result<local_api::model::AgentPage> agents(std::optional<std::string> cursor,
                                                         const Timings& timings = {});

// Whether the running daemon should give way to one started from `exe`: it runs an older
// version than the tool at `exe` reports (build metadata compared as well), or the same
// version from another executable. Never fails: false whenever something cannot be told.
[[nodiscard]] bool superseded_by(const std::filesystem::path& exe, const Timings& timings = {});

// Replaces any running daemon with one started from `exe`, under `STARTING`.
[[nodiscard]] Result<void> start_at(const std::filesystem::path& exe, const Timings& timings = {});

// Starts a daemon from `exe` unless one answers already, whichever executable it runs from.
[[nodiscard]] Result<void> ensure_at(const std::filesystem::path& exe, const Timings& timings = {});

// Tells the running daemon the policy; with no daemon listening there is no one to tell.
[[nodiscard]] Result<void> apply_policy(const policy::ResponsePolicy& policy,
                                        const Timings& timings = {});

}  // namespace tessarin::daemon_process
