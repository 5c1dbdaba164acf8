// The dashboard asks for a snapshot every 3 seconds while it is open. What one costs end to
// end (the page's call through the handler, the task, every step and the JSON answer) for a
// signed-out user with a daemon that answers, beside the two local-API round trips it makes.
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "commands/commands.hpp"
#include "local_api/client.hpp"
#include "paths.hpp"
#include "support/credential_stores.hpp"
#include "support/desktop_parts.hpp"
#include "support/env_guard.hpp"
#include "support/local_api_server.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kStatus =
    R"({"workspaceId":"w1","effectivePolicy":{"read_only":false,"network_access":true},)"
    R"("lastSyncAt":1700000000000.5,"lastSyncError":null,"signInRequired":false,)"
    R"("runtimes":{"codex":true,"claude":true,"quenrivel":false,"errors":[]},)"
    R"("failedPings":[],"failedPingsError":null})";

std::string agent_page() {
  std::string agents;
  for (int i = 0; i < 20; ++i)
    agents += fmt::format(R"({}{{"id":"a{}","workspaceId":"w1","name":"Agent {}",)"
                          R"("description":null,"createdAt":1700000000000.0,"runtime":null}})",
                          i == 0 ? "" : ",", i, i);
  return fmt::format(R"({{"agents":[{}],"cursor":"c2"}})", agents);
}


// A signed-out user on a fresh HOME, the application's managed state, the handler, and a
// daemon that answers on the state directory's socket.
struct World {
  World() {
    daemon.on("status", test::Script::ok(kStatus));
    daemon.on("agents", test::Script::ok(agent_page()));
    auto supplied = std::make_shared<commands::Supplied>();
    supplied->shell = &parts.shell;
    supplied->desktop = parts.desktop;
    supplied->controller = parts.controller;
    supplied->update = parts.update;
    supplied->activity = parts.activity;
    shell::App app;
    app.on_invoke = commands::invoke_handler(std::move(supplied));
    if (!parts.shell.start(std::move(app))) throw std::runtime_error("the shell did not start");
  }

  test::TempHome home;
  test::EnvGuard client_id{"TESSARIN_WORKOS_CLIENT_ID", "client_bench"};
  auth::session::Session session = *auth::session::Session::with_client_id(
      "client_bench", std::make_shared<test::MemoryCredentialStore>());
  test::DesktopParts parts{session};
  test::LocalApiServer daemon{*paths::socket_path()};
};

World& world() {
  static World instance;
  return instance;
}

struct Spread {
  double median;
  double p99;
};

Spread spread(std::vector<double> micros) {
  std::ranges::sort(micros);
  return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

template <class Work>
double micros_of(Work work) {
  const Clock::time_point start = Clock::now();
  work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One snapshot through the handler, answered by its task, written as JSON.
void snapshot_call(benchmark::State& state, World& w) {
  const shell::Answer answer = w.parts.shell.invoke("desktop_snapshot").get();
  if (answer.kind != shell::Answer::Kind::Result) state.SkipWithError(answer.value.dump().c_str());
  benchmark::DoNotOptimize(answer);
}

// The two exchanges the snapshot makes with the daemon, through the local-API client alone.
void round_trips(benchmark::State& state, World& w) {
  const std::filesystem::path& socket = w.daemon.socket_path();
  Result<json::Value> status =
      local_api::client::request_at(socket, local_api::model::request::Status{});
  Result<json::Value> agents =
      local_api::client::request_at(socket, local_api::model::request::Agents{});
  if (!status || !agents) state.SkipWithError("a local-API round trip failed");
  benchmark::DoNotOptimize(status);
  benchmark::DoNotOptimize(agents);
}

// Each iteration makes one snapshot and then the bare round trips, so that both meet the
// same load on a shared machine; the figures are the counters.
void BM_SnapshotBesideRoundTrips(benchmark::State& state) {
  World& w = world();
  std::vector<double> snapshots;
  std::vector<double> trips;
  for (auto _ : state) {
    snapshots.push_back(micros_of([&] { snapshot_call(state, w); }));
    trips.push_back(micros_of([&] { round_trips(state, w); }));
  }
  if (snapshots.empty()) return;
  const Spread snapshot = spread(std::move(snapshots));
  const Spread trip = spread(std::move(trips));
  state.counters["snapshot_median_us"] = snapshot.median;
  state.counters["snapshot_p99_us"] = snapshot.p99;
  state.counters["round_trips_median_us"] = trip.median;
  state.counters["round_trips_p99_us"] = trip.p99;
  state.counters["median_ratio"] = snapshot.median / trip.median;
}
BENCHMARK(BM_SnapshotBesideRoundTrips)->UseRealTime();

}  // namespace
}  // namespace tessarin::desktop

BENCHMARK_MAIN();
