/*
 * Dispatches the one command-line argument: `--version` and `--help` print to standard output and
 * succeed, `daemon` and `mcp` hand control to their server and return its exit status, and
 * anything else prints the usage to standard error.
 */
#include "commands.hpp"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "daemon/server.hpp"
#include "mcp_server/server.hpp"

namespace tessarin::cli::commands {
namespace {

constexpr std::string_view kUsage =
    "Usage: tessarin <command>\n"
    "\n"
    "Commands:\n"
    "  --version  print the version\n"
    "  daemon     serve the local API on service.sock in the state directory\n"
    "  mcp        run the MCP server for an agent over standard input and output\n";

// Exit status of a command line that names no command.
constexpr int kUsageStatus = 2;

}  // namespace

int run(const std::vector<std::string>& arguments) {
  // Two or more arguments also count as no command, so `tessarin daemon extra` ends with the usage
  // and status 2.
  const std::string_view command = arguments.size() == 1 ? arguments[0] : "";
  if (command == "--version") {
    fmt::print("tessarin {}\n", build_settings::kVersion);
    return 0;
  }
  if (command == "--help") {
    fmt::print("{}", kUsage);
    return 0;
  }
  if (command == "daemon") return daemon::server::run();
  if (command == "mcp") return mcp_server::server::run();
  fmt::print(stderr, "{}", kUsage);
  return kUsageStatus;
}

}  // namespace tessarin::cli::commands
