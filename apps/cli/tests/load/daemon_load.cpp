/*
 * Builds oversized and malformed requests and fires them at a daemon's Unix socket. It also reads
 * a process's resident memory. run_round first opens idle connections and holds them for the whole
 * round. Sender threads then claim request indexes from a shared atomic counter; each sends one
 * request on its own connection and counts the replies that are JSON errors.
 */
#include "load/daemon_load.hpp"

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "cli_processes.hpp"
#include "json.hpp"
#include "unix_socket.hpp"

namespace tessarin::test::load {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;
// Deadline for each idle connection to be accepted.
constexpr auto kConnectWait = std::chrono::seconds(10);

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Counts only a reply that parses strictly as an object whose "status" is "error". A missing
// status reads as "", so it does not count.
bool is_error_reply(const std::string& reply) {
  const Result<json::Value> parsed = json::parse_strict(reply);
  return parsed && parsed->is_object() && parsed->value("status", "") == "error";
}

// Sends one request on a fresh connection; whatever goes wrong on the way counts as a
// request that got no error reply.
bool answered_with_error(const std::filesystem::path& socket, std::string_view bytes) {
  try {
    return is_error_reply(raw_exchange(socket, bytes));
  } catch (const std::exception&) {
    return false;
  }
}

Result<unix_socket::Stream> connect(const std::filesystem::path& socket) {
  return unix_socket::Stream::connect(TRY(unix_socket::address(socket)),
                                      Clock::now() + kConnectWait);
}

// Throws on the first failed connection, so a round never starts with fewer idle connections than
// asked. The returned streams stay open for as long as the vector lives.
std::vector<unix_socket::Stream> open_idle(const std::filesystem::path& socket, std::size_t count) {
  std::vector<unix_socket::Stream> idle;
  idle.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Result<unix_socket::Stream> stream = connect(socket);
    if (!stream) throw std::runtime_error("idle connection: " + stream.error().chain());
    idle.push_back(std::move(*stream));
  }
  return idle;
}

}  // namespace

std::vector<BadRequest> bad_request_mix() {
  // For example, deep nesting is 512 Ki '[' followed by 512 Ki ']', 1 MiB in all, and the wide
  // request repeats "{}," 512 Ki times, about 1.5 MiB. Only the truncated entry lacks a trailing
  // newline.
  return {
      {"deep nesting", repeated("[", kMiB / 2) + repeated("]", kMiB / 2) + "\n"},
      {"3 MB line", std::string(3 * kMiB, 'x') + "\n"},
      {"oversize frame",
       R"({"command":"probe","pad":")" + std::string(5 * kMiB / 2, 'a') + "\"}\n"},
      {"wide request", R"({"command":"fly","items":[)" + repeated("{},", kMiB / 2) + "{}]}\n"},
      {"invalid JSON", "{\"command\":\"probe\",}\n"},
      {"truncated JSON", "{\"command\":\"sta"},
      {"unknown command", R"({"command":"fly","protocolVersion":4,"cancelOnDisconnect":true})"
                          "\n"},
  };
}

RoundOutcome run_round(const std::filesystem::path& socket, std::span<const BadRequest> mix,
                       const RoundOptions& options) {
  const Clock::time_point start = Clock::now();
  // Opened before any sender starts and held until the function returns, so these connections take
  // up the daemon for the whole round.
  const std::vector<unix_socket::Stream> idle = open_idle(socket, options.idle);
  // Each index from 0 to requests-1 is claimed exactly once across all senders.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> errors{0};
  {
    // The jthreads join when this block ends, so errors is final before the outcome is built.
    std::vector<std::jthread> senders;
    for (std::size_t s = 0; s < options.senders; ++s) {
      senders.emplace_back([&] {
        for (std::size_t i = next++; i < options.requests; i = next++)
          if (answered_with_error(socket, mix[i % mix.size()].bytes)) ++errors;
      });
    }
  }
  // "Other" is whatever is left over: failures, replies that are not errors, and no reply at all.
  // The time taken includes opening the idle connections.
  return {errors, options.requests - errors,
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

std::size_t resident_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  throw std::runtime_error(fmt::format("no VmRSS for process {}", pid));
}

}  // namespace tessarin::test::load
