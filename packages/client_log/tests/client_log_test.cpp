/*
 * End-to-end tests of the client log's set-up, writing, forwarding, crash records, reports and
 * export. Each scenario runs in a forked child through `in_child`. The parent then reads the log
 * file, any files the child wrote, and the requests that the `FakeHttpServer` received.
 * `log_lines` parses one JSON value per line, and `records` drops the start-up record that heads
 * every log.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "client_log.hpp"
#include "runtime/panic.hpp"
#include "runtime/thread_name.hpp"
#include "support/fake_http_server.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin::client_log {
namespace {
namespace fs = std::filesystem;
using fields::Json;
using test::FakeHttpServer;

// Set-up happens once per process, so every scenario runs in a child of its own; the child
// leaves what it saw in files for the test to read.
int in_child(const std::function<void()>& body) {
  // Flushing before `fork` keeps buffered stdio output from being written twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // `_exit` skips the child's exit handlers and static destructors, so only the parent runs
    // test-framework teardown.
    body();
    ::_exit(0);
  }
  // The raw wait status is decoded by `exited_cleanly` and `aborted`.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool exited_cleanly(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Panics and uncaught exceptions end the child with SIGABRT.
bool aborted(int status) {
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

std::vector<Json> log_lines(const fs::path& path) {
  std::vector<Json> lines;
  std::istringstream text(test::read_file(path));
  // Every line must be one JSON value, or `parse` throws and the test fails.
  for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
  return lines;
}

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

class ClientLog : public testing::Test {
 protected:
  // The default version carries a commit after '+'. Passing `reporting` false leaves the report
  // endpoint empty.
  Options options(std::string version = "0.14.0+5b724db", bool reporting = true) {
    Options options;
    options.context["packaged"] = true;
    options.log_dir = logs();
    options.product = "tessarin";
    options.version = std::move(version);
    options.source = "main";
    options.file_name = "desktop.jsonl";
    options.exports = {"desktop.jsonl", "daemon.jsonl", "mcp.jsonl", "cli.jsonl",
                       "daemon.stderr.log"};
    options.report_endpoint = reporting ? server_.url("/v1/reports") : "";
    return options;
  }
  fs::path logs() const { return dir_.path() / "logs"; }
  fs::path log() const { return logs() / "desktop.jsonl"; }
  // The records the child wrote after its start-up record.
  std::vector<Json> records() const {
    auto lines = log_lines(log());
    lines.erase(lines.begin());
    return lines;
  }

  test::TempDir dir_;
  FakeHttpServer server_;
};

TEST_F(ClientLog, NothingHappensBeforeSetUpAndOnlyTheFirstSetUpCounts) {
  const int status = in_child([&] {
    // Before `init`, `write` and `forward` leave no trace, the export name uses the "app" prefix
    // and a `.jsonl` ending, and `export_logs` fails with "The log is not open.".
    write(record::kCritical, "app", "too early", std::nullopt, {});
    forward(fields::Fields{{"msg", "too early"}});
    test::write_file(dir_.path() / "name", export_file_name());
    test::write_file(dir_.path() / "export", export_logs(dir_.path() / "x.zip").error().chain());
    init(options());
    // This second `init` must change nothing: no "cli.jsonl" appears, and the version stays
    // "0.14.0+5b724db".
    Options second = options("9.9.9");
    second.source = "cli";
    second.file_name = "cli.jsonl";
    init(std::move(second));
    write(record::kInfo, "app", "hello", "app.cpp:7", fields::Fields{{"count", 2}});
  });

  ASSERT_TRUE(exited_cleanly(status));
  EXPECT_TRUE(std::regex_match(test::read_file(dir_.path() / "name"),
                               std::regex(R"(app-logs-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ\.jsonl)")));
  EXPECT_EQ(test::read_file(dir_.path() / "export"), "The log is not open.");
  EXPECT_FALSE(fs::exists(logs() / "cli.jsonl"));
  const auto lines = log_lines(log());
  ASSERT_EQ(lines.size(), 2u);
  const Json& startup = lines[0];
  EXPECT_EQ(startup["msg"], "Session started.");
  EXPECT_EQ(startup["level"], 3);
  EXPECT_EQ(startup["source"], "main");
  EXPECT_EQ(startup["version"], "0.14.0+5b724db");
  EXPECT_EQ(startup["commit"], "5b724db");
  EXPECT_EQ(startup["platform"], "linux");
  EXPECT_TRUE(startup["pid"].is_number_integer());
  const auto startup_keys = keys(startup);
  // The context field "packaged" comes right after "pid", the last start-up field.
  EXPECT_EQ(std::vector(startup_keys.end() - 2, startup_keys.end()),
            (std::vector<std::string>{"pid", "packaged"}));
  EXPECT_EQ(lines[1]["msg"], "hello");
  // The record's location is appended to the process's source after a space.
  EXPECT_EQ(lines[1]["source"], "main app.cpp:7");
  EXPECT_EQ(lines[1]["count"], 2);
  EXPECT_EQ(lines[1]["session"], startup["session"]);
  // An info record starts no report.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ClientLog, TheVersionDecidesTheReporterAndTheCommit) {
  struct Case {
    std::string version;
    bool reporting;
    bool log_dir;
    bool reports;
    std::optional<std::string> commit;
  };
  // A "0.0.0" version never reports, with or without a commit, and neither does an empty endpoint.
  // Without a log directory no file is written, yet the report is still sent.
  const Case cases[] = {
      {"0.0.0", true, true, false, std::nullopt},
      {"0.0.0+abc1234", true, true, false, "abc1234"},
      {"0.14.0+5b724db", true, true, true, "5b724db"},
      {"0.14.0", true, true, true, std::nullopt},
      {"0.14.0", false, true, false, std::nullopt},
      // Without a log directory records still reach the reporter.
      {"0.14.0+5b724db", true, false, true, "5b724db"},
  };
  for (const Case& c : cases) {
    const std::string what = c.version + (c.reporting ? "" : " without endpoint") +
                             (c.log_dir ? "" : " without log directory");
    FakeHttpServer server;
    test::TempDir dir;
    const int status = in_child([&] {
      Options options = this->options(c.version, c.reporting);
      options.report_endpoint = c.reporting ? server.url("/v1/reports") : "";
      options.log_dir = c.log_dir ? std::optional(dir.path()) : std::nullopt;
      init(std::move(options));
      write(record::kCritical, "app", "It broke.", std::nullopt, {});
      // Waits for the upload before the child exits, so the server has the request.
      internal::flush_reports();
    });
    ASSERT_TRUE(exited_cleanly(status)) << what;
    EXPECT_EQ(server.requests().size(), c.reports ? 1u : 0u) << what;
    EXPECT_EQ(fs::exists(dir.path() / "desktop.jsonl"), c.log_dir) << what;
    // Without a log file, the start-up record is read from the first line of the report body,
    // which shows that the excerpt includes it.
    const std::string startup =
        c.log_dir ? test::read_file(dir.path() / "desktop.jsonl") : server.requests().at(0).body;
    const Json record = Json::parse(startup.substr(0, startup.find('\n')));
    EXPECT_EQ(record["msg"], "Session started.") << what;
    EXPECT_EQ(record.contains("commit"), c.commit.has_value()) << what;
    if (c.commit) {
      EXPECT_EQ(record["commit"], *c.commit) << what;
    }
  }
}

TEST_F(ClientLog, PageRecordsKeepTheirSourceAndGetValidLevels) {
  const int status = in_child([&] {
    init(options());
    // Level 7 and level 2.5 both come out as 3, while 1 and 0 stay. A forwarded source is kept and
    // a missing one becomes "main". A missing scope becomes "app".
    forward(fields::Fields{{"level", 7}, {"msg", "a"}, {"source", "renderer"}});
    forward(fields::Fields{{"level", 2.5}, {"msg", "b"}, {"scope", "page.ui"}});
    forward(fields::Fields{{"level", 1}, {"msg", "c"}, {"keep1", 1}, {"keep2", 2}});
    forward(fields::Fields{{"level", 0},
                           {"msg", "d"},
                           {"source", "renderer dashboard"},
                           {"error", {{"name", "TypeError"}, {"message", "x is 1"}}}});
    internal::flush_reports();
  });

  ASSERT_TRUE(exited_cleanly(status));
  const auto lines = records();
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::tuple<int, std::string, std::string>> expected = {
      {3, "app", "renderer"},
      {3, "page.ui", "main"},
      {1, "app", "main"},
      {0, "app", "renderer dashboard"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& [level, scope, source] = expected[i];
    EXPECT_EQ(lines[i]["level"], level) << i;
    EXPECT_EQ(lines[i]["scope"], scope) << i;
    EXPECT_EQ(lines[i]["source"], source) << i;
  }
  // Taking "level" out moved the last field into its place.
  EXPECT_EQ(keys(lines[2]).back(), "keep1");
  EXPECT_EQ(lines[3]["error"]["name"], "TypeError");
  // Only the level-0 record is reported.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_NE(server_.requests()[0].body.find("\"msg\":\"d\""), std::string::npos);
}

// `noinline` keeps this function as its own frame, so the stack check can find it. `kPanicLine` is
// the line of the `panic` call.
[[noreturn, gnu::noinline]] void break_invariant() {
  runtime::panic::panic("invariant broken");
}
constexpr int kPanicLine = __LINE__ - 2;

TEST_F(ClientLog, APanicWritesACriticalRecordWithATrimmedStackAndReportsIt) {
  const int status = in_child([&] {
    init(options());
    break_invariant();
  });

  ASSERT_TRUE(aborted(status));
  const auto lines = records();
  ASSERT_EQ(lines.size(), 1u);
  const Json& panic = lines[0];
  EXPECT_EQ(panic["msg"], "Panic.");
  EXPECT_EQ(panic["level"], 0);
  // The source carries the file and line where `panic` was called.
  EXPECT_EQ(panic["source"], fmt::format("main {}:{}", __FILE__, kPanicLine));
  EXPECT_EQ(panic["thread"], "main");
  EXPECT_EQ(panic["error"]["name"], "Panic");
  EXPECT_EQ(panic["error"]["message"], "invariant broken");
  const std::string stack = panic["error"]["stack"];
  // A frame line looks like "  3: ...break_invariant". The panic machinery's own frames are
  // trimmed away.
  EXPECT_TRUE(std::regex_search(stack, std::regex(R"(^ *\d+: .*break_invariant)"))) << stack;
  EXPECT_EQ(stack.find("tessarin::runtime::panic"), std::string::npos) << stack;
  // The child aborted without calling `flush_reports`, so the parent waits up to a second for the
  // upload.
  ASSERT_TRUE(server_.wait_for_requests(1, std::chrono::seconds(1)));
  EXPECT_NE(server_.requests()[0].body.find("\"msg\":\"Panic.\""), std::string::npos);
}

TEST_F(ClientLog, AnUncaughtExceptionIsRecordedWithItsThreadAndThrowSite) {
  const int status = in_child([&] {
    init(options());
    std::thread([] {
      // The thread's name goes in "thread", while "source" stays the process's "main".
      runtime::thread_name::set("worker");
      throw std::runtime_error("nobody caught me");
    }).join();
  });

  ASSERT_TRUE(aborted(status));
  const auto lines = records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["source"], "main");
  EXPECT_EQ(lines[0]["thread"], "worker");
  EXPECT_EQ(lines[0]["error"]["message"], "nobody caught me");
  const std::string stack = lines[0]["error"]["stack"];
  // The stack starts at the throw site, without the runtime's throw frame, and still reaches this
  // test's body.
  EXPECT_EQ(stack.find("__cxa_throw"), std::string::npos) << stack;
  EXPECT_NE(stack.find("TestBody"), std::string::npos) << stack;
}

TEST_F(ClientLog, ATaskExceptionOnAnUnnamedThreadIsRecordedAndTheProcessGoesOn) {
  const int status = in_child([&] {
    init(options());
    std::thread([] {
      // Reported from an unnamed thread: the record has no "thread" field, and the process keeps
      // running.
      runtime::panic::exception_escaped(std::make_exception_ptr(std::logic_error("task broke")));
    }).join();
    write(record::kInfo, "app", "still here", std::nullopt, {});
  });

  ASSERT_TRUE(exited_cleanly(status));
  const auto lines = records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["msg"], "Panic.");
  EXPECT_FALSE(lines[0].contains("thread"));
  EXPECT_EQ(lines[0]["error"]["message"], "task broke");
  EXPECT_EQ(lines[1]["msg"], "still here");
}

TEST_F(ClientLog, ExportCollectsTheLogsThatExistAndRecordsTheCount) {
  // Written before the child starts, so the export finds a daemon log it did not write.
  test::write_file(logs() / "daemon.stderr.log", "daemon said\n");
  const fs::path target = dir_.path() / "export.zip";
  const int status = in_child([&] {
    init(options());
    test::write_file(dir_.path() / "name", export_file_name());
    auto names = export_logs(target);
    test::write_file(dir_.path() / "names", names ? fmt::format("{}", fmt::join(*names, ",")) : "");
  });

  ASSERT_TRUE(exited_cleanly(status));
  // With several logs configured, the name has the product prefix and a `.zip` ending.
  EXPECT_TRUE(std::regex_match(test::read_file(dir_.path() / "name"),
                               std::regex(R"(tessarin-logs-\d{4}-.*Z\.zip)")));
  EXPECT_EQ(test::read_file(dir_.path() / "names"), "desktop.jsonl,daemon.stderr.log");
  int error = 0;
  zip_t* archive = zip_open(target.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(zip_get_num_entries(archive, 0), 2);
  zip_discard(archive);
  // The export adds one record, "Logs exported.", whose count equals the number of archived logs.
  const auto lines = records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["msg"], "Logs exported.");
  EXPECT_EQ(lines[0]["count"], 2);
}

}  // namespace
}  // namespace tessarin::client_log
