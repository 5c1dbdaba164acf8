/*
 * Checks init, which sets up logging for a process kind. It writes a text line to standard error
 * and a JSON-lines file per kind in the log directory under the home, both behind one filter. Each
 * file opens with a Session started record, so the logged events begin at its second line.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/setup.hpp"
#include "diagnostics/span.hpp"
#include "json.hpp"
#include "local_api/client.hpp"
#include "paths.hpp"
#include "support/files.hpp"
#include "support/local_api_server.hpp"
#include "support/temp_home.hpp"

namespace tessarin::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr Module kLogModule{"tessarin::diagnostics", "tessarin::net"};

// Parses each line of the file as its own JSON value.
std::vector<json::Value> log_lines(const fs::path& path) {
  std::vector<json::Value> lines;
  std::istringstream text(test::read_file(path));
  for (std::string line; std::getline(text, line);) lines.push_back(json::Value::parse(line));
  return lines;
}

// Set-up happens once per process, so each scenario runs in a process of its own; the
// test reads what it left on standard error and in the log directory.
class Setup : public testing::Test {
 protected:
  fs::path logs() const { return home_.path() / ".local/share/tessarin/logs"; }

  test::TempHome home_;
  // Starts each scenario with the filter variable and the detached flag unset and NO_COLOR set, so
  // it gets the default filter and plain output unless a test changes them.
  test::EnvGuard filter_{"TESSARIN_LOG", std::nullopt};
  test::EnvGuard detached_{"TESSARIN_DAEMON_DETACHED", std::nullopt};
  test::EnvGuard no_color_{"NO_COLOR", "1"};
};

TEST_F(Setup, EventsBecomeLinesOfTheProcesssLog) {
  // This is the line of TESSARIN_WARN, which the record's source quotes.
  const int line = __LINE__ + 5;
  const auto scenario = [&] {
    init(ProcessKind::DesktopPackaged);
    TESSARIN_DEBUG("Filtered out by default.");
    const auto in_operation = operation("0123456789abcdef0123456789abcdef").enter();
    TESSARIN_WARN("HTTP request failed.", {"endpoint", "workos:authenticate"}, {"status", 503},
                  {"duration_ms", 12}, {"ratio", std::nan("")});
    std::exit(0);
  };
  // Debug is filtered out by default, so only the warning reaches standard error. It shows the
  // operation span with its trace, then the target, the message and the fields under their
  // original names, with ratio printed as nan.
  EXPECT_EXIT(scenario(), testing::ExitedWithCode(0),
              "^[0-9:.TZ-]+  WARN operation\\{trace=\"0123456789abcdef0123456789abcdef\"\\}: "
              "tessarin::net: HTTP request failed\\. endpoint=\"workos:authenticate\" status=503 "
              "duration_ms=12 ratio=nan\n$");

  const std::vector<json::Value> lines = log_lines(logs() / "desktop.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["msg"], "Session started.");
  EXPECT_EQ(lines[0]["packaged"], true);
  EXPECT_EQ(lines[0]["version"], build_settings::kBuildVersion);
  const json::Value& record = lines[1];
  EXPECT_EQ(record["level"], 2);
  EXPECT_EQ(record["msg"], "HTTP request failed.");
  EXPECT_EQ(record["scope"], "net");
  // source is a process label, main for a packaged desktop, then a space, the module and the line.
  EXPECT_EQ(record["source"], fmt::format("main tessarin::diagnostics:{}", line));
  EXPECT_EQ(record["session"], lines[0]["session"]);
  // The last field took the message's place; it was a non-finite number, a null, which the
  // record drops. The record's own keys come first.
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"t", "level", "msg", "scope", "source", "version", "session",
                                      "endpoint", "status", "durationMs", "trace"}));
  EXPECT_EQ(record["trace"], "0123456789abcdef0123456789abcdef");
}

TEST_F(Setup, ErrorsAreRecordedWithTheirChain) {
  const auto scenario = [&] {
    init(ProcessKind::Cli);
    const Error failure = Error::from_errno(ENOENT).context("Could not read the session.");
    TESSARIN_ERROR("Refresh failed.", {"error", error(failure)}, {"critical", false});
    std::exit(0);
  };
  // The console prints the error's chain after error=. The pattern stops before the system's own
  // text.
  EXPECT_EXIT(scenario(), testing::ExitedWithCode(0),
              "Refresh failed\\. error=Could not read the session\\.: ");
  const std::vector<json::Value> lines = log_lines(logs() / "cli.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  // critical false on an Error is dropped and the level stays 1.
  EXPECT_EQ(lines[1]["level"], 1);
  EXPECT_EQ(lines[1]["source"].get<std::string>().substr(0, 4), "cli ");
  EXPECT_EQ(lines[1]["error"]["name"], "IoError");
  EXPECT_EQ(lines[1]["error"]["message"], "Could not read the session.");
  EXPECT_EQ(lines[1]["error"]["stack"],
            "IoError: Could not read the session.\nCaused by: No such file or directory (os "
            "error 2)");
}

TEST_F(Setup, ConsoleSinkByKindAndEnvironment) {
  struct Case {
    ProcessKind kind;
    std::optional<std::string> detached;
    std::optional<std::string> no_color;
    std::string stderr_pattern;
  };
  // A console line with no escape byte, that is, with no colour.
  const std::string plain = "^[^\x1b]* INFO tessarin::net: shown\n$";
  // A Service prints nothing while the detached variable is set, even to an empty value, and other
  // kinds print regardless. Colour appears when NO_COLOR is empty, unset or holds the last row's
  // bytes.
  const Case cases[] = {
      {ProcessKind::Service, "", "1", "^$"},
      {ProcessKind::Service, "1", "1", "^$"},
      {ProcessKind::Service, std::nullopt, "1", plain},
      {ProcessKind::Cli, "", "1", plain},
      {ProcessKind::Mcp, "1", "1", plain},
      {ProcessKind::Cli, std::nullopt, "", "\x1b\\[32m INFO\x1b\\[0m"},
      {ProcessKind::Cli, std::nullopt, std::nullopt, "\x1b\\[32m INFO\x1b\\[0m"},
      {ProcessKind::Cli, std::nullopt, "\xFF", "\x1b\\[32m INFO\x1b\\[0m"},
  };
  for (const Case& c : cases) {
    const test::EnvGuard detached("TESSARIN_DAEMON_DETACHED", c.detached);
    const test::EnvGuard no_color("NO_COLOR", c.no_color);
    const auto scenario = [&] {
      init(c.kind);
      TESSARIN_INFO("shown");
      std::exit(0);
    };
    EXPECT_EXIT(scenario(), testing::ExitedWithCode(0), c.stderr_pattern)
        << static_cast<int>(c.kind) << " " << c.detached.value_or("(unset)");
  }
}

TEST_F(Setup, TheFilterVariableAppliesToBothSinks) {
  const test::EnvGuard filter("TESSARIN_LOG", "tessarin::net=error");
  const auto scenario = [&] {
    init(ProcessKind::Mcp);
    TESSARIN_WARN("hidden");
    TESSARIN_ERROR("shown");
    std::exit(0);
  };
  // Only the error passes tessarin::net=error, on the console and in the file alike.
  EXPECT_EXIT(scenario(), testing::ExitedWithCode(0), "^[^\n]*ERROR tessarin::net: shown\n$");
  const std::vector<json::Value> lines = log_lines(logs() / "mcp.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["msg"], "shown");
}

TEST_F(Setup, DaemonRequestsCarryTheCurrentTrace) {
  // The server listens at paths::socket_path(), where the client connects.
  test::LocalApiServer server(*paths::socket_path());
  server.on("probe", test::Script::ok());
  const auto scenario = [&] {
    init(ProcessKind::Desktop);
    const auto in_operation = operation("0123456789abcdef0123456789abcdef").enter();
    std::exit(local_api::client::request(local_api::model::request::Probe{}) ? 0 : 1);
  };
  EXPECT_EXIT(scenario(), testing::ExitedWithCode(0), "");
  // The probe carries the current trace as a trace field after its other fields.
  EXPECT_EQ(server.requests(),
            std::vector<std::string>{R"({"command":"probe","protocolVersion":4,)"
                                     R"("cancelOnDisconnect":true,)"
                                     R"("trace":"0123456789abcdef0123456789abcdef"})"});
}

TEST_F(Setup, WithoutALogDirectoryTheConsoleStillLogs) {
  // A plain file where the data directory belongs stops the log directory from being created.
  test::write_file(home_.path() / ".local/share/tessarin", "a file where the directory goes");
  const auto scenario = [&] {
    init(ProcessKind::Desktop);
    TESSARIN_INFO("shown");
    std::exit(0);
  };
  // init says once on standard error that it cannot keep a log file, then logs to the console as
  // usual.
  EXPECT_EXIT(scenario(), testing::ExitedWithCode(0),
              "^tessarin cannot keep a log file: [^\n]+\n[^\n]* INFO tessarin::net: shown\n$");
  EXPECT_FALSE(log_dir().has_value());
}

}  // namespace
}  // namespace tessarin::diagnostics
