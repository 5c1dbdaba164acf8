/*
 * Runs the real tessarin binary as child processes for tests. DaemonProcess starts `tessarin
 * daemon` and waits until it answers a probe on its socket. When destroyed, it asks the daemon to
 * shut down and kills it if it lingers. McpProcess sends JSON-RPC lines to `tessarin mcp` through
 * pipes and buffers the output until a whole line has come. Both keep ended_ to know whether the
 * child was already reaped, so the destructor does not wait on it again. raw_exchange sends
 * arbitrary bytes to the daemon's socket and gathers everything that comes back.
 */
#include "cli_processes.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>

#include "local_api/client.hpp"
#include "paths.hpp"
#include "support/files.hpp"
#include "unix_socket.hpp"

namespace tessarin::test {
namespace {

using Clock = std::chrono::steady_clock;
using runtime::process::Child;
using runtime::process::Command;
using runtime::process::ExitStatus;
using runtime::process::Stdio;

constexpr auto kDaemonReady = 8s;  // what the application allows a starting daemon
// How long a child has to exit, after its input ends or a shutdown is asked, before it is killed.
constexpr auto kProcessEnd = 8s;
// The limit for one read_message call as a whole, across all of its polls.
constexpr auto kMessageWait = 10s;

// Turns a failed Result into an exception naming `what` and the error chain. A test then stops
// with the cause instead of checking each step.
template <class T>
T must(Result<T> result, std::string_view what) {
  if (!result) throw std::runtime_error(fmt::format("{}: {}", what, result.error().chain()));
  return std::move(*result);
}

void must(Result<void> result, std::string_view what) {
  if (!result) throw std::runtime_error(fmt::format("{}: {}", what, result.error().chain()));
}

// One probe with a one-second deadline. Any error, such as a socket that does not exist yet,
// counts as not answering.
bool answers_probe(const std::filesystem::path& socket) {
  const local_api::model::LocalRequest probe{local_api::model::request::Probe{}};
  return local_api::client::request_at(socket, probe, Clock::now() + 1s).has_value();
}

Child spawn_daemon(const std::filesystem::path& state_dir, const std::filesystem::path& output,
                   std::vector<std::pair<std::string, std::string>> environment) {
  // Opened in append mode, so daemons started one after another in the same state directory add to
  // one log instead of overwriting it.
  const UniqueFd log(::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!log) throw std::runtime_error("cannot open the daemon's output file");
  Command command(cli_binary());
  command.arguments = {"daemon"};
  command.environment = std::move(environment);
  // The same variable the application sets for a detached daemon. Its effect shows in the tests:
  // logs go to the state directory, and the console output stays empty.
  command.environment.emplace_back("TESSARIN_DAEMON_DETACHED", "1");
  command.working_directory = state_dir;
  command.standard_input = Stdio::null();
  command.standard_output = Stdio::file(log.get());
  command.standard_error = Stdio::file(log.get());
  command.own_process_group = true;
  return must(runtime::process::spawn(command), "start tessarin daemon");
}

Child spawn_mcp(const std::filesystem::path& cwd) {
  Command command(cli_binary());
  command.arguments = {"mcp"};
  command.working_directory = cwd;
  // Standard input and output are piped for requests and replies. Standard error is left as it is.
  command.standard_input = Stdio::pipe();
  command.standard_output = Stdio::pipe();
  return must(runtime::process::spawn(command), "start tessarin mcp");
}

// Ends `child` within the usual time, killing it when it does not go.
void make_sure_ended(Child& child) {
  // An error while waiting counts like a timeout and ends in a kill and a final wait.
  const Result<std::optional<ExitStatus>> ended = child.wait_until(Clock::now() + kProcessEnd);
  if (ended && *ended) return;
  (void)child.kill();
  (void)child.wait();
}

}  // namespace

std::filesystem::path cli_binary() {
  return TESSARIN_CLI_BINARY;
}

// Members are initialized in declaration order. socket_ must come before output_ and child_, since
// both use its parent directory.
DaemonProcess::DaemonProcess(std::vector<std::pair<std::string, std::string>> environment)
    : socket_(must(paths::socket_path(), "socket path")),
      output_(socket_.parent_path() / "daemon.stderr.log"),
      child_(spawn_daemon(socket_.parent_path(), output_, std::move(environment))) {
  const auto deadline = Clock::now() + kDaemonReady;
  // Polls every 20 ms. The loop ends when the daemon answers, when it exits early, or at the
  // deadline. The last two raise an error that carries the daemon's log.
  while (!answers_probe(socket_)) {
    const auto exited = child_.try_wait();
    if ((exited && *exited) || Clock::now() >= deadline) {
      (void)child_.kill();
      (void)child_.wait();
      ended_ = true;
      throw std::runtime_error("the daemon did not become ready: " + output());
    }
    std::this_thread::sleep_for(20ms);
  }
}

DaemonProcess::~DaemonProcess() {
  // A daemon whose exit was already collected, by wait_exit or during a failed start, gets no
  // shutdown request.
  if (ended_) return;
  // The reply to the shutdown request is ignored. make_sure_ended then waits for the exit and
  // kills the daemon if needed.
  const local_api::model::LocalRequest shutdown{local_api::model::request::Shutdown{}};
  (void)local_api::client::request_at(socket_, shutdown, Clock::now() + 2s);
  make_sure_ended(child_);
}

std::string DaemonProcess::output() const {
  return read_file(output_);
}

std::optional<ExitStatus> DaemonProcess::wait_exit(std::chrono::milliseconds limit) {
  const Result<std::optional<ExitStatus>> status = child_.wait_until(Clock::now() + limit);
  // On a timeout or an error ended_ stays false, so the destructor still shuts the daemon down.
  if (!status || !*status) return std::nullopt;
  ended_ = true;
  return *status;
}

McpProcess::McpProcess(const std::filesystem::path& cwd) : child_(spawn_mcp(cwd)) {}

McpProcess::~McpProcess() {
  if (ended_) return;
  // Closing the pipe gives the server end of input, on which it stops serving.
  child_.pipes().to_stdin.reset();
  make_sure_ended(child_);
}

void McpProcess::send_line(std::string_view line) {
  must(write_all(child_.pipes().to_stdin.get(), std::string(line) + "\n"), "write to tessarin mcp");
}

json::Value McpProcess::read_message() {
  const auto deadline = Clock::now() + kMessageWait;
  while (true) {
    // A line left over from an earlier read is returned before reading again, since one read may
    // bring several messages.
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      const std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return must(json::parse_strict(line), "read a message of tessarin mcp");
    }
    // The time left is worked out again on each pass, so a trickle of partial chunks cannot
    // stretch past kMessageWait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd polled{child_.pipes().from_stdout.get(), POLLIN, 0};
    // A poll error and a timeout both end in the same exception.
    if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("tessarin mcp wrote no message in time");
    char chunk[4096];
    const ssize_t count = ::read(polled.fd, chunk, sizeof chunk);
    // Zero means the server closed its standard output; a negative count is a read error.
    if (count <= 0) throw std::runtime_error("tessarin mcp closed its output");
    buffer_.append(chunk, static_cast<std::size_t>(count));
  }
}

json::Value McpProcess::request(std::string_view method, json::Value params) {
  // Ids start at 1 and rise by one per request. The next message the server writes is taken as the
  // reply.
  json::Value message = {{"jsonrpc", "2.0"}, {"id", next_id_++}, {"method", std::string(method)}};
  // The default null params leaves the key out of the message.
  if (!params.is_null()) message["params"] = std::move(params);
  send_line(json::to_compact(message));
  return read_message();
}

void McpProcess::initialize(std::string_view client_name) {
  const json::Value reply = request(
      "initialize", {{"protocolVersion", "2025-06-18"},
                     {"capabilities", json::Value::object()},
                     {"clientInfo", {{"name", std::string(client_name)}, {"version", "1"}}}});
  if (!reply.contains("result")) throw std::runtime_error("initialize failed: " + reply.dump());
  // A notification has no id, so no reply is read.
  send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

ToolReply McpProcess::tool(std::string_view name, json::Value arguments) {
  const json::Value reply =
      request("tools/call", {{"name", std::string(name)}, {"arguments", std::move(arguments)}});
  if (!reply.contains("result")) throw std::runtime_error("tools/call failed: " + reply.dump());
  const json::Value& result = reply["result"];
  // Reads the first content item's text, and isError with false as the value when the key is
  // absent.
  ToolReply tool_reply{
      result["content"][0]["text"].get<std::string>(), result.value("isError", false), {}};
  // A text that is not strict JSON leaves data null.
  tool_reply.data = json::parse_strict(tool_reply.text).value_or(json::Value());
  return tool_reply;
}

std::optional<ExitStatus> McpProcess::close_input() {
  child_.pipes().to_stdin.reset();
  const Result<std::optional<ExitStatus>> status = child_.wait_until(Clock::now() + kProcessEnd);
  if (!status || !*status) return std::nullopt;
  ended_ = true;
  return *status;
}

std::string raw_exchange(const std::filesystem::path& socket, std::string_view bytes) {
  // One deadline covers the connect, the write and every read.
  const auto deadline = Clock::now() + 10s;
  unix_socket::Stream stream =
      must(unix_socket::Stream::connect(must(unix_socket::address(socket), "address"), deadline),
           "connect");
  // The daemon may answer and close before it has read everything; the reply still counts.
  (void)stream.write_all(bytes, deadline);
  ::shutdown(stream.fd(), SHUT_WR);
  // The write side was shut down, so the daemon sees the end of the request even when the bytes
  // have no line feed.
  std::string reply;
  char chunk[4096];
  while (true) {
    const Result<std::size_t> count = stream.read_some(chunk, deadline);
    // A failed read or the end of the stream returns what has arrived so far. A bad exchange
    // therefore shows up as a short or empty reply, not as an exception.
    if (!count || *count == 0) return reply;
    reply.append(chunk, *count);
  }
}

}  // namespace tessarin::test
