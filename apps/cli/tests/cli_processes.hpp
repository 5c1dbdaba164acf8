#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"
#include "runtime/process.hpp"

// The real `tessarin` binary in child processes, driven through its real interfaces. Every
// helper ends its process when it goes, so that no test leaves one behind.
namespace tessarin::test {

using namespace std::chrono_literals;

[[nodiscard]] std::filesystem::path cli_binary();

// `tessarin daemon` on the current HOME, started the way the application starts it: the
// state directory as working directory, `TESSARIN_DAEMON_DETACHED`=1, output to a log file.
class DaemonProcess {
 public:
  // Starts it and waits until it answers a probe.
  explicit DaemonProcess(std::vector<std::pair<std::string, std::string>> environment = {});
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;
  // A shutdown request, then SIGKILL for a daemon that does not go.
  ~DaemonProcess();

  [[nodiscard]] runtime::process::Child& child() { return child_; }
  [[nodiscard]] const std::filesystem::path& socket() const { return socket_; }
  // What it wrote to its standard output and error.
  [[nodiscard]] std::string output() const;
  // Its exit status, once it has ended within `limit`.
  [[nodiscard]] std::optional<runtime::process::ExitStatus> wait_exit(
      std::chrono::milliseconds limit);

 private:
  std::filesystem::path socket_;
  std::filesystem::path output_;
  runtime::process::Child child_;
  bool ended_ = false;
};

// A tool call's reply as the agent sees it.
struct ToolReply {
  std::string text;
  bool is_error = false;
  json::Value data;  // the text read as JSON; null when it is not JSON
};

// `tessarin mcp` over pipes, in `cwd`.
class McpProcess {
 public:
  explicit McpProcess(const std::filesystem::path& cwd);
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;
  // Ends its input, then SIGKILL for a server that does not go.
  ~McpProcess();

  void send_line(std::string_view line);
  // The next message it writes, within 10 s.
  [[nodiscard]] json::Value read_message();
  // A request with the next id; gives the reply.
  [[nodiscard]] json::Value request(std::string_view method, json::Value params = {});
  // `initialize` as `client_name`, then the `initialized` notification.
  void initialize(std::string_view client_name);
  [[nodiscard]] ToolReply tool(std::string_view name,
                               json::Value arguments = json::Value::object());
  // Ends its input and gives its exit status.
  [[nodiscard]] std::optional<runtime::process::ExitStatus> close_input();

 private:
  runtime::process::Child child_;
  std::string buffer_;
  int next_id_ = 1;
  bool ended_ = false;
};

// Sends `bytes` on a fresh connection to `socket` and reads the reply to its end.
[[nodiscard]] std::string raw_exchange(const std::filesystem::path& socket, std::string_view bytes);

}  // namespace tessarin::test
