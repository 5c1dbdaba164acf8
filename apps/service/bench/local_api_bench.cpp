// The dashboard polls status every few seconds and activity arrives in bursts: what one
// status round trip and one burst into the history cost.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "activity.hpp"
#include "clock.hpp"
#include "local_api/client.hpp"
#include "support/local_api_server.hpp"

namespace tessarin {
namespace {

constexpr std::string_view kStatus =
    R"({"workspaceId":"w1","effectivePolicy":{"read_only":false,"network_access":true},)"
    R"("lastSyncAt":1700000000000.5,"lastSyncError":null,"signInRequired":false,)"
    R"("runtimes":{"codex":true,"claude":true,"quenrivel":false,"errors":[]},)"
    R"("failedPings":[],"failedPingsError":null})";

test::LocalApiServer& status_server() {
  static test::LocalApiServer server;
  static const bool scripted = (server.on("status", test::Script::ok(kStatus)), true);
  (void)scripted;
  return server;
}

void BM_StatusRequest(benchmark::State& state) {
  const auto& path = status_server().socket_path();
  for (auto _ : state) {
    Result<json::Value> data =
        local_api::client::request_at(path, local_api::model::request::Status{});
    if (!data) state.SkipWithError(data.error().chain().c_str());
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_StatusRequest);

// The same exchange with nothing of ours: connect, write the line, read to the end, close.
void BM_BareExchange(benchmark::State& state) {
  const auto& path = status_server().socket_path();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const std::string line =
      local_api::client::request_line(local_api::model::request::Status{}, std::nullopt);
  std::array<char, 65536> buffer;
  for (auto _ : state) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      state.SkipWithError("bare exchange failed");
    std::size_t total = 0;
    for (ssize_t count; (count = ::read(fd, buffer.data(), buffer.size())) > 0;)
      total += static_cast<std::size_t>(count);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BareExchange);

activity::ActivityEvent event(int activity, activity::ActivityPhase phase, double at) {
  return {fmt::format("call-{}", activity),
          at,
          activity::ActivityKind::tool_call,
          phase,
          activity::Endpoint{"Builder", "thread-1"},
          activity::Endpoint{"Reviewer", "thread-2"},
          "search_code",
          std::nullopt};
}

// A burst of 100 events (50 calls, each started and completed), which leaves the history at
// its cap of 20 finished groups, then the dashboard's `recent`.
void BM_HistoryBurst(benchmark::State& state) {
  const double now = clock::now_millis();
  for (auto _ : state) {
    activity::ActivityHistory history;
    for (int call = 0; call < 50; ++call) {
      history.record(event(call, activity::ActivityPhase::started, now + 2 * call));
      history.record(event(call, activity::ActivityPhase::completed, now + 2 * call + 1));
    }
    benchmark::DoNotOptimize(history.recent());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_HistoryBurst);

// One more event into a history of 20 finished groups, then `recent`.
void BM_HistoryRecordAndRecent(benchmark::State& state) {
  const double now = clock::now_millis();
  activity::ActivityHistory history;
  int call = 0;
  for (; call < 20; ++call)
    history.record(event(call, activity::ActivityPhase::completed, now + call));
  for (auto _ : state) {
    history.record(event(call, activity::ActivityPhase::completed, now + call));
    ++call;
    benchmark::DoNotOptimize(history.recent());
  }
}
BENCHMARK(BM_HistoryRecordAndRecent);

}  // namespace
}  // namespace tessarin

BENCHMARK_MAIN();
