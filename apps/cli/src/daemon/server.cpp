#include "daemon/server.hpp"

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "daemon/connection.hpp"
#include "daemon/handlers.hpp"
#include "daemon/listener.hpp"
#include "daemon/memory.hpp"
#include "daemon/state.hpp"
#include "daemon/stop_signal.hpp"
#include "daemon/streams.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/setup.hpp"
#include "limits.hpp"
#include "paths.hpp"
#include "runtime/task.hpp"
#include "text.hpp"

namespace tessarin::cli::daemon::server {
namespace {

// All of the daemon's modules log under one target, which names the record's scope.
constexpr diagnostics::Module kLogModule{"tessarin::cli::daemon::server", "tessarin::daemon"};

using local_api::model::LocalReply;
using local_api::model::LocalRequest;
namespace request = local_api::model::request;

constexpr std::string_view kLockName = "daemon.lock";
// A client has this long to send its request line.
constexpr std::chrono::seconds kRequestWait{30};
// And this long to take a unary reply.
constexpr std::chrono::seconds kReplyWrite{5};
constexpr std::chrono::milliseconds kAcceptRetry{100};
// After it stops listening, the daemon waits this long for open connections to end.
constexpr std::chrono::seconds kConnectionsGrace{5};

// Runs each connection as a task of its own and tells when all of them have ended. An
// exception that escapes one ends that connection alone, and a connection for which no
// thread can be started is dropped; neither ends the daemon.
class ConnectionTasks {
 public:
  template <class Work>
  void start(Work work) {
    // The ticket goes with the task's function, which is destroyed once it has run or once
    // no thread could be started for it.
    (void)runtime::spawn([ticket = Ticket(*this), work = std::move(work)]() mutable { work(); });
  }

  [[nodiscard]] bool wait_idle(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return running_ == 0; });
  }

 private:
  // Counts one connection as running for as long as it lives.
  class Ticket {
   public:
    explicit Ticket(ConnectionTasks& tasks) : tasks_(&tasks) {
      const std::lock_guard lock(tasks_->mutex_);
      ++tasks_->running_;
    }
    Ticket(Ticket&& other) noexcept : tasks_(std::exchange(other.tasks_, nullptr)) {}
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (tasks_ == nullptr) return;
      const std::lock_guard lock(tasks_->mutex_);
      if (--tasks_->running_ == 0) tasks_->idle_.notify_all();
    }

   private:
    ConnectionTasks* tasks_;
  };

  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

struct Daemon {
  State state;
  daemon_process::Probe probe;
  const StopSignal& stop;
};

Deadline reply_deadline() {
  return unix_socket::Clock::now() + kReplyWrite;
}

void reply(Connection& connection, Result<json::Value> outcome) {
  LocalReply reply = outcome ? LocalReply{LocalReply::Ok{std::move(*outcome)}}
                             : LocalReply{LocalReply::Error{outcome.error().chain()}};
  (void)connection.reply(reply, reply_deadline());
}

void shut_down(Daemon& daemon, Connection& connection) {
  TESSARIN_INFO("Shutting down on request.");
  reply(connection, json::Value());
  daemon.stop.trigger();
}

void serve_mcp(Daemon& daemon, Connection& connection, const request::Mcp& mcp) {
  Result<tools::messages::McpBody> body = handlers::mcp_body(mcp);
  if (!body) return reply(connection, std::move(body.error()));
  if (!body->tool)
    return streams::presence(connection, daemon.state, handlers::session_info(mcp, *body));
  reply(connection, handlers::tool_call(daemon.state, mcp, *body));
}

void serve(Daemon& daemon, Connection& connection, const LocalRequest& request) {
  if (std::holds_alternative<request::Shutdown>(request)) return shut_down(daemon, connection);
  if (std::holds_alternative<request::Activity>(request))
    return streams::activity(connection, daemon.state);
  if (const auto* mcp = std::get_if<request::Mcp>(&request))
    return serve_mcp(daemon, connection, *mcp);
  reply(connection, handlers::answer(daemon.state, daemon.probe, request));
}

Result<LocalRequest> read_request(std::string_view line) {
  return local_api::model::read_request(TRY(json::parse_strict(line)));
}

// The client's request, or the error reply it gets; nothing for a client that sent nothing in
// time, whose connection failed, or that the daemon's stop cut short. The line's buffer goes
// before the request is served, which for a stream may last hours.
std::optional<Result<LocalRequest>> receive(Connection& connection) {
  const std::size_t limit = limits::wire().frame_bytes;
  const Result<Connection::Request> read =
      connection.read_request(limit, unix_socket::Clock::now() + kRequestWait);
  if (!read || std::holds_alternative<Connection::Stopped>(*read)) return std::nullopt;
  if (std::holds_alternative<Connection::TooLong>(*read))
    return Error::other(fmt::format("The request is larger than {} bytes.", limit));
  const std::string& line = std::get<std::string>(*read);
  Result<LocalRequest> request = read_request(line);
  if (line.size() > memory::kLargeLine) memory::release_free();
  if (!request) return std::move(request.error()).context("The request is not valid.");
  return request;
}

void serve_connection(Daemon& daemon, UniqueFd client) {
  Connection connection(std::move(client), daemon.stop.fd());
  std::optional<Result<LocalRequest>> request = receive(connection);
  if (!request) return;
  if (!*request) return reply(connection, std::move(request->error()));
  serve(daemon, connection, **request);
}

Result<void> accept_until_stopped(Daemon& daemon, const Listener& listener,
                                  ConnectionTasks& tasks) {
  while (true) {
    std::array<pollfd, 2> polled{pollfd{daemon.stop.fd(), POLLIN, 0},
                                 pollfd{listener.fd(), POLLIN, 0}};
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error().context("The daemon could not wait for connections.");
    }
    if (polled[0].revents != 0) return {};
    Result<UniqueFd> client = listener.accept();
    if (!client) {
      // Running out of descriptors passes as connections close; wait for that rather than
      // spin on a listener that stays readable.
      TESSARIN_WARN("Could not accept a connection.",
                    {"error", diagnostics::error(client.error())});
      std::this_thread::sleep_for(kAcceptRetry);
      continue;
    }
    tasks.start(
        [&daemon, fd = std::move(*client)]() mutable { serve_connection(daemon, std::move(fd)); });
  }
}

Result<std::string> own_executable() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return Error::io(error).context("Could not find the daemon's own executable.");
  return path.string();
}

Result<void> serve_until_stopped() {
  const StopSignal stop = TRY(StopSignal::install());
  const std::filesystem::path socket_path = TRY(paths::socket_path());
  Listener listener = TRY(Listener::open(socket_path, socket_path.parent_path() / kLockName));
  Daemon daemon{{}, {build_settings::kVersion, TRY(own_executable())}, stop};
  TESSARIN_INFO("The tessarin daemon is listening.", {"socket", display(socket_path)},
                {"version", build_settings::kVersion});

  ConnectionTasks tasks;
  const Result<void> served = accept_until_stopped(daemon, listener, tasks);
  listener.close();
  if (!tasks.wait_idle(kConnectionsGrace)) {
    // Their tasks still use the daemon's state, so it must not be torn down.
    TESSARIN_WARN("Stopped with connections still open.");
    std::_Exit(served ? 0 : 1);
  }
  return served;
}

}  // namespace

int run() {
  diagnostics::init(diagnostics::ProcessKind::Service);
  // Clients that go away must not end the daemon; writes report EPIPE instead.
  ::signal(SIGPIPE, SIG_IGN);
  if (const Result<void> mapped = memory::map_large_blocks(); !mapped)
    TESSARIN_WARN("Large requests may leave memory behind.",
                  {"error", diagnostics::error(mapped.error())});
  const Result<void> served = serve_until_stopped();
  if (!served) {
    TESSARIN_ERROR("The tessarin daemon stopped.", {"error", diagnostics::error(served.error())});
    fmt::print(stderr, "tessarin daemon: {}\n", served.error().chain());
    return 1;
  }
  TESSARIN_INFO("The tessarin daemon stopped.");
  return 0;
}

}  // namespace tessarin::cli::daemon::server
