#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Abuse of a running daemon through its socket: rounds of bad requests sent while idle
// connections hold some of its threads, for measuring what the daemon keeps afterwards.
namespace tessarin::test::load {

// One kind of bad request and the bytes a client sends for it.
struct BadRequest {
  std::string_view kind;
  std::string bytes;
};

// Deep nesting, lines and JSON requests over the frame limit, a wide request under it,
// invalid JSON and unknown commands. Request i of a round is `mix[i % mix.size()]`.
[[nodiscard]] std::vector<BadRequest> bad_request_mix();

struct RoundOptions {
  std::size_t requests = 10'000;
  std::size_t idle = 200;    // connections that send nothing for the whole round
  std::size_t senders = 32;  // requests in flight at once
};

struct RoundOutcome {
  std::size_t error_replies = 0;  // what every bad request should get
  std::size_t other_replies = 0;  // anything else, no reply included
  std::chrono::milliseconds took{};
};

[[nodiscard]] RoundOutcome run_round(const std::filesystem::path& socket,
                                     std::span<const BadRequest> mix, const RoundOptions& options);

// The resident set size of process `pid` in KiB (VmRSS of /proc/PID/status).
[[nodiscard]] std::size_t resident_kib(pid_t pid);

}  // namespace tessarin::test::load
