// Reproduces the daemon's memory after abuse: starts `tessarin daemon` on a temporary HOME,
// sends rounds of bad requests while idle connections stay open, prints the daemon's
// resident memory before and after each round, then stops it and prints what it wrote (a
// sanitizer's report, in a sanitizer build).
//
//   tessarin_daemon_load [--rounds 3] [--requests 10000] [--idle 200] [--senders 32]
//                        [--settle 12]
//
// `--settle` is how many seconds to wait after the last round before the final reading, long
// enough for idle pool threads to end.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "cli_processes.hpp"
#include "load/daemon_load.hpp"
#include "local_api/client.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace tessarin;
using Clock = std::chrono::steady_clock;

struct Options {
  std::size_t rounds = 3;
  test::load::RoundOptions round;
  std::size_t settle_seconds = 12;
};

Options parse(int argc, char** argv) {
  Options options;
  const std::map<std::string, std::size_t*> flags{{"--rounds", &options.rounds},
                                                  {"--requests", &options.round.requests},
                                                  {"--idle", &options.round.idle},
                                                  {"--senders", &options.round.senders},
                                                  {"--settle", &options.settle_seconds}};
  for (int i = 1; i < argc; i += 2) {
    const auto flag = flags.find(argv[i]);
    if (flag == flags.end() || i + 1 >= argc)
      throw std::invalid_argument(fmt::format("unknown option or missing value: {}", argv[i]));
    *flag->second = std::stoull(argv[i + 1]);
  }
  return options;
}

std::string mib(std::size_t kib) {
  return fmt::format("{:.1f} MiB", static_cast<double>(kib) / 1024);
}

void stop(test::DaemonProcess& daemon) {
  const local_api::model::LocalRequest shutdown{local_api::model::request::Shutdown{}};
  (void)local_api::client::request_at(daemon.socket(), shutdown,
                                      Clock::now() + std::chrono::seconds(10));
  const auto status = daemon.wait_exit(std::chrono::seconds(30));
  fmt::print("daemon stopped: {}\n", status ? status->text() : "no exit within 30 s");
  fmt::print("daemon output:\n{}\n", daemon.output());
}

int run(const Options& options) {
  const test::TempHome home;
  test::DaemonProcess daemon;
  const pid_t pid = daemon.child().pid();
  const std::vector<test::load::BadRequest> mix = test::load::bad_request_mix();
  fmt::print("daemon {}: {} rounds of {} bad requests, {} idle connections, {} senders\n", pid,
             options.rounds, options.round.requests, options.round.idle, options.round.senders);
  for (const test::load::BadRequest& request : mix)
    fmt::print("  {}: {} bytes\n", request.kind, request.bytes.size());
  for (std::size_t round = 1; round <= options.rounds; ++round) {
    const std::size_t before = test::load::resident_kib(pid);
    const test::load::RoundOutcome outcome =
        test::load::run_round(daemon.socket(), mix, options.round);
    const std::size_t after = test::load::resident_kib(pid);
    fmt::print("round {}: VmRSS {} -> {}; {} error replies, {} other; {:.1f} s\n", round,
               mib(before), mib(after), outcome.error_replies, outcome.other_replies,
               static_cast<double>(outcome.took.count()) / 1000);
    std::fflush(stdout);
  }
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  fmt::print("after {} s idle: VmRSS {}\n", options.settle_seconds,
             mib(test::load::resident_kib(pid)));
  stop(daemon);
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::exception& error) {
    fmt::print(stderr, "tessarin_daemon_load: {}\n", error.what());
    return EXIT_FAILURE;
  }
}
