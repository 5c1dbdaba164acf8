// Costs of logging. For figures:
//   diagnostics_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "client_log.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/setup.hpp"
#include "fd.hpp"
#include "support/temp_home.hpp"

namespace tessarin::diagnostics {
namespace {

constexpr Module kLogModule{"tessarin::convex", "tessarin::net"};

constexpr std::string_view kMessage = "Backend request finished.";
constexpr std::string_view kEndpoint = "workspaces:listMine";

// A debug event that the default filter leaves out: one check of the call site.
void BM_DisabledDebugEvent(benchmark::State& state) {
  std::uint64_t duration = 1532;
  for (auto _ : state) {
    TESSARIN_DEBUG(kMessage, {"endpoint", kEndpoint}, {"duration_ms", duration}, {"attempt", 3});
    benchmark::DoNotOptimize(duration);
  }
}
BENCHMARK(BM_DisabledDebugEvent);

// The client log alone: the same record written straight to the log file.
void BM_ClientLogWrite(benchmark::State& state) {
  std::uint64_t duration = 1532;
  for (auto _ : state) {
    client_log::fields::Fields fields;
    fields["endpoint"] = kEndpoint;
    fields["durationMs"] = duration;
    fields["attempt"] = 3;
    client_log::write(3, "net", kMessage, "tessarin::convex:1", std::move(fields));
  }
}
BENCHMARK(BM_ClientLogWrite);

// An info event through both sinks: the console (to /dev/null here) and the client log.
void BM_InfoEventBothSinks(benchmark::State& state) {
  std::uint64_t duration = 1532;
  for (auto _ : state)
    TESSARIN_INFO(kMessage, {"endpoint", kEndpoint}, {"duration_ms", duration}, {"attempt", 3});
}
BENCHMARK(BM_InfoEventBothSinks);

}  // namespace
}  // namespace tessarin::diagnostics

int main(int argc, char** argv) {
  using namespace tessarin;
  const test::TempHome home;
  const test::EnvGuard filter("TESSARIN_LOG", std::nullopt);
  const test::EnvGuard no_color("NO_COLOR", std::nullopt);
  // The console sink writes to standard error; the figures print on standard output.
  const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null || ::dup2(null.get(), STDERR_FILENO) < 0) return 1;
  diagnostics::init(diagnostics::ProcessKind::Cli);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
