/*
 * Exercises the daemon lifecycle calls (probe, stop_running, apply_policy, agents, superseded_by,
 * spawn_daemon, spawn_and_wait, ensure_at, start_at) in three stages. The first stage uses a
 * LocalApiServer that answers scripted replies on the daemon socket inside this process. The
 * second uses shell scripts that exec a fake daemon or misbehave on purpose. The third uses the
 * real CLI binary. Each script appends its daemon's pid to test-daemons.pids in the state
 * directory, its working directory, and the tests read that list to count how many daemons were
 * started and to kill survivors in TearDown.
 */
#include "daemon_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "client_log/file.hpp"
#include "daemon.hpp"
#include "diagnostics/capture.hpp"
#include "paths.hpp"
#include "support/daemon_timings.hpp"
#include "support/files.hpp"
#include "support/local_api_server.hpp"
#include "support/temp_home.hpp"

namespace tessarin::daemon_process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LocalApiServer;
using test::Script;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The quick test timings with only the request limit raised; the error texts asserted below depend
// on the quick set's probe and stop waits.
Timings short_timings() {
  Timings timings = test::quick_daemon_timings();
  timings.requests.request = 5s;
  return timings;
}

// Collapses a void result into one comparable string, so a failed equality prints the whole error
// chain rather than a bare boolean.
std::string chain_of(const Result<void>& result) {
  return result ? "success" : result.error().chain();
}

// The parent process id from /proc/<pid>/stat; absent once the process is gone.
std::optional<pid_t> parent_of(pid_t pid) {
  // Once the process is gone the /proc entry vanishes, getline fails and the result is nullopt.
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name may hold blanks; the fields after its closing parenthesis do not.
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::string state;
  pid_t parent = 0;
  // After the parenthesis come the state letter and then the parent pid: "1234 (my tool) S 987
  // ..." gives state "S" and parent 987.
  rest >> state >> parent;
  return parent;
}

// Signal 0 sends nothing and only checks that the pid exists; ESRCH means it does not, so a zombie
// still counts as present until it is reaped.
bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Polls every 10 ms and returns false only when the deadline passes with the condition still
// false.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A temporary home whose daemons (the fake daemon and the shell scripts standing in for
// broken ones) list their pids in the state directory; every one still running as our child
// is killed with its process group when the test ends.
class DaemonProcessTest : public ::testing::Test {
 protected:
  // Only a pid whose parent is this process is killed, so a listed pid that was reaped and reused
  // by an unrelated process is left alone; the negative pid signals the whole process group the
  // daemon leads.
  void TearDown() override {
    for (const pid_t pid : started_pids()) {
      if (parent_of(pid) == ::getpid()) ::kill(-pid, SIGKILL);
      // Our waiter threads reap them.
      EXPECT_TRUE(wait_until([&] { return gone(pid); })) << "daemon " << pid << " is left";
    }
  }

  fs::path state_dir() const { return *paths::state_dir(); }
  fs::path log_path() const { return state_dir() / "logs" / "daemon.stderr.log"; }

  // A tool at `name` in the home directory that answers `--version` with `version` and
  // otherwise runs the fake daemon with `options`, reporting its own canonical path.
  fs::path fake_tool(const std::string& name, const std::string& version,
                     const std::string& options = "") const {
    // Every tool is written under the temporary home's bin directory, so names must differ when
    // two tools live in one test.
    const fs::path path = home_.path() / "bin" / name;
    // The script answers "--version" in the form superseded_by reads and otherwise execs the fake
    // daemon, passing the script's own resolved path so the probe reports the script rather than
    // the fake daemon binary.
    test::write_fake_executable(
        path, fmt::format("if [ \"$1\" = --version ]; then echo \"tessarin {0}\"; exit 0; fi\n"
                          "exec '{1}' --probe-version {0} --executable \"$(readlink -f \"$0\")\" "
                          "--lifetime-ms 30000 {2} \"$@\"",
                          version, TESSARIN_FAKE_DAEMON, options));
    return path;
  }

  // A wrapper that lists the pid of the daemon it starts and then is the real tool at `tool`,
  // or, for `--version` only, reports `version` when one is given.
  fs::path real_tool(const std::string& name, const fs::path& tool = TESSARIN_CLI_BINARY,
                     const std::string& version = "") const {
    const fs::path path = home_.path() / "bin" / name;
    // With no version given, "--version" falls through to the real tool.
    const std::string reports = version.empty()
                                    ? ""
                                    : fmt::format(
                                          "if [ \"$1\" = --version ]; then echo \"tessarin {}\"; "
                                          "exit 0; fi\n",
                                          version);
    // The pid is listed only for the "daemon" subcommand; because the shell then execs, $$ is the
    // daemon's own pid.
    test::write_fake_executable(path, fmt::format("{}if [ \"$1\" = daemon ]; then echo $$ >> "
                                                  "test-daemons.pids; fi\nexec '{}' \"$@\"",
                                                  reports, tool.string()));
    return path;
  }

  // A daemon that does `body` after listing its pid.
  fs::path broken_tool(const std::string& body) const {
    // Every call rewrites the same path, so cases in one test replace each other's script.
    const fs::path path = home_.path() / "bin" / "broken";
    // The body runs in the listing shell itself, so "kill -9 $$" kills exactly the pid that was
    // listed.
    test::write_fake_executable(path, "echo $$ >> test-daemons.pids\n" + body);
    return path;
  }

  // Two `ensure_at` calls from two threads at the same time; the outcome of each.
  std::pair<std::string, std::string> ensure_twice_at_once(const fs::path& tool) const {
    // `first` is written by the other thread and read only after join; both calls share timings_
    // without changing it.
    Result<void> first;
    std::thread other([&] { first = ensure_at(tool, timings_); });
    const Result<void> second = ensure_at(tool, timings_);
    other.join();
    return {chain_of(first), chain_of(second)};
  }

  std::vector<pid_t> started_pids() const {
    std::vector<pid_t> pids;
    // A missing list file yields an empty vector, which is how tests see that nothing was spawned.
    std::ifstream list(state_dir() / "test-daemons.pids");
    for (pid_t pid = 0; list >> pid;) pids.push_back(pid);
    return pids;
  }

  // Splits each line at its first '='; a later duplicate key overwrites an earlier one.
  std::map<std::string, std::string> facts(pid_t pid) const {
    std::map<std::string, std::string> facts;
    std::ifstream file(state_dir() / fmt::format("fake-daemon.{}.facts", pid));
    for (std::string line; std::getline(file, line);)
      facts[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return facts;
  }

  // Every helper path is built under this temporary home.
  test::TempHome home_;
  // A per-test copy, so a test may shorten start_wait or lengthen probe without affecting others.
  Timings timings_ = short_timings();
};

// ---- Against a stand-in on the socket, in this process ----

TEST_F(DaemonProcessTest, WithoutAListenerProbeIsAbsentStopAndPolicySucceedAgentsFail) {
  const fs::path socket = *paths::socket_path();
  // The first pass has no socket file at all; the second leaves a socket file with nothing
  // listening.
  for (const bool stale_socket_file : {false, true}) {
    SCOPED_TRACE(stale_socket_file ? "stale socket file" : "no socket file");
    if (stale_socket_file) test::make_stale_socket_file(socket);

    // No listener is a successful, empty probe rather than an error.
    const Result<std::optional<Probe>> probed = probe(timings_);
    ASSERT_TRUE(probed.has_value()) << probed.error().chain();
    EXPECT_FALSE(probed->has_value());
    // Stopping and applying a policy with no daemon running both count as success, while listing
    // agents needs a daemon and fails with the connect message.
    EXPECT_EQ(chain_of(stop_running(timings_)), "success");
    EXPECT_EQ(chain_of(apply_policy({}, timings_)), "success");
    const auto page = agents(std::nullopt, timings_);
    ASSERT_FALSE(page.has_value());
    EXPECT_THAT(page.error().message(),
                StartsWith(fmt::format("Could not connect to the tessarin daemon at {}.",
                                       socket.string())));
  }
}

TEST_F(DaemonProcessTest, ProbeReadsTheDaemonsAccountOfItself) {
  LocalApiServer server(*paths::socket_path());
  // The probe reads an object with keys in any order, with null as absent and extra keys ignored,
  // and also a positional array of version then executable.
  const std::tuple<std::string, Probe> cases[] = {
      {R"({"version":"0.14.0","executable":"/opt/tessarin"})", {"0.14.0", "/opt/tessarin"}},
      {R"({"executable":"/opt/tessarin","version":null,"extra":1})",
       {std::nullopt, "/opt/tessarin"}},
      {R"(["0.14.0-rc.1",null])", {"0.14.0-rc.1", std::nullopt}},
  };
  for (const auto& [data, expected] : cases) {
    server.on("probe", Script::ok(data));
    const Result<std::optional<Probe>> probed = probe(timings_);
    ASSERT_TRUE(probed.has_value()) << probed.error().chain();
    EXPECT_EQ(*probed, expected) << data;
  }
}

TEST_F(DaemonProcessTest, ProbeFailures) {
  LocalApiServer server(*paths::socket_path());
  // A wrong top-level type, a wrong field type, a server error and a reply that never comes each
  // map to their own error chain; the last times out after the probe limit.
  const std::tuple<Script, std::string> cases[] = {
      {Script::ok(R"("ready")"),
       "The local daemon returned an unreadable probe.: invalid type: string \"ready\", expected "
       "struct Probe"},
      {Script::ok(R"({"version":14})"),
       "The local daemon returned an unreadable probe.: invalid type: integer `14`, expected a "
       "string"},
      {Script::error("busy"), "tessarin daemon request failed: busy"},
      {Script().hold_open(), "The local daemon probe timed out after 0.5 seconds."},
  };
  for (const auto& [script, expected] : cases) {
    server.on("probe", script);
    const Result<std::optional<Probe>> probed = probe(timings_);
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(probed.error().chain(), expected);
  }
}

// The server accepts connections but never answers a probe, so every call that probes first fails
// the same way.
TEST_F(DaemonProcessTest, ADaemonThatNeverAnswersFailsEveryStartAndStopButIsNotSuperseded) {
  LocalApiServer server(*paths::socket_path());
  server.on("probe", Script().hold_open());
  const std::string timed_out = "The local daemon probe timed out after 0.5 seconds.";
  const fs::path tool = fake_tool("tessarin", "0.15.0");

  EXPECT_EQ(chain_of(ensure_at(tool, timings_)), timed_out);
  EXPECT_EQ(chain_of(stop_running(timings_)), timed_out);
  EXPECT_EQ(chain_of(start_at(tool, timings_)), timed_out);
  // The wrapper is another file; the tool it runs is the same executable.
  EXPECT_FALSE(superseded_by(TESSARIN_CLI_BINARY, timings_));
  // The empty pid list shows that neither ensure_at nor start_at spawned a daemon after the
  // timed-out probe.
  EXPECT_TRUE(started_pids().empty());
}

TEST_F(DaemonProcessTest, StopRunningReportsARefusedShutdown) {
  LocalApiServer server(*paths::socket_path());
  server.on("probe", Script::ok(R"({"version":"0.14.0","executable":null})"));
  // The shutdown error is kept as the cause under the outer message.
  server.on("shutdown", Script::error("an export is running"));
  EXPECT_EQ(chain_of(stop_running(timings_)),
            "The running tessarin daemon did not accept shutdown.: tessarin daemon request "
            "failed: an export is running");
}

TEST_F(DaemonProcessTest, StopRunningGivesUpOnAnEndpointThatStaysAfterShutdown) {
  LocalApiServer server(*paths::socket_path());
  server.on("probe", Script::ok(R"({"version":"0.14.0","executable":null})"));
  // Shutdown is acknowledged but the server keeps listening, so stop_running waits the full
  // stop_wait before it reports failure, as the elapsed-time check confirms.
  server.on("shutdown", Script::ok());
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(chain_of(stop_running(timings_)),
            "The tessarin daemon accepted shutdown but its endpoint remained online for 0.6 "
            "seconds.");
  EXPECT_GE(Clock::now() - start, timings_.stop_wait);
}

// endpoint_absent inspects the error codes anywhere in the chain rather than the message text:
// not-found and refused count even under added contexts, while the same words in a plain message,
// permission denied and a timeout do not.
TEST(EndpointAbsent, LooksForANotFoundOrRefusedCauseAnywhereInTheChain) {
  const auto io = [](std::errc condition) { return Error::io(std::make_error_code(condition)); };
  const std::tuple<Error, bool> cases[] = {
      {io(std::errc::no_such_file_or_directory), true},
      {io(std::errc::connection_refused).context("Could not connect.").context("Outer."), true},
      {io(std::errc::permission_denied).context("Could not connect."), false},
      {io(std::errc::connection_refused).context(ErrorKind::Io, "wrapped"), true},
      {Error::other("Could not connect: No such file or directory (os error 2)"), false},
      {Error(ErrorKind::Timeout, "The local daemon probe timed out after 2 seconds."), false},
  };
  for (const auto& [error, absent] : cases)
    EXPECT_EQ(endpoint_absent(error), absent) << error.chain();
}

// The first page is asked for with a null cursor and the next with the cursor returned; each
// request begins with the command and then the cursor.
TEST_F(DaemonProcessTest, AgentsSendsTheCursorAndReadsThePage) {
  LocalApiServer server(*paths::socket_path());
  server.on("agents", Script::ok(R"({"agents":[],"cursor":"page-2"})"));
  const auto first = agents(std::nullopt, timings_);
  ASSERT_TRUE(first.has_value()) << first.error().chain();
  EXPECT_EQ(first->cursor, "page-2");
  ASSERT_TRUE(agents("page-2", timings_).has_value());
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_THAT(server.requests()[0], StartsWith(R"({"command":"agents","cursor":null,)"));
  EXPECT_THAT(server.requests()[1], StartsWith(R"({"command":"agents","cursor":"page-2",)"));

  // A reply without the agents key is rejected even though the cursor is present.
  server.on("agents", Script::ok(R"({"cursor":null})"));
  const auto unreadable = agents(std::nullopt, timings_);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().chain(),
            "The local daemon returned an unreadable agent list.: missing field `agents`");
}

TEST_F(DaemonProcessTest, ApplyPolicySendsThePolicyAndReportsARefusal) {
  LocalApiServer server(*paths::socket_path());
  // Extra keys in the reply are ignored; only a success status matters.
  server.on("applyPolicy", Script::ok(R"({"ignored":true})"));
  EXPECT_EQ(chain_of(apply_policy({.read_only = true, .network_access = false}, timings_)),
            "success");
  ASSERT_EQ(server.requests().size(), 1u);
  // The policy goes out with its snake_case field names nested under "policy".
  EXPECT_THAT(server.requests()[0],
              StartsWith(R"({"command":"applyPolicy","policy":{"read_only":true,)"
                         R"("network_access":false},)"));

  server.on("applyPolicy", Script::error("policy file unreadable"));
  EXPECT_EQ(chain_of(apply_policy({}, timings_)),
            "Policy was saved but the running daemon did not acknowledge it.: tessarin daemon "
            "request failed: policy file unreadable");
}

TEST_F(DaemonProcessTest, SupersededByComparesVersionsThenExecutables) {
  LocalApiServer server(*paths::socket_path());
  const fs::path exe = home_.path() / "bin" / "tessarin";
  // Canonicalized because the daemon reports its executable canonically and the temporary home may
  // sit behind a link.
  const std::string home = fs::canonical(home_.path()).string();
  const std::string here = home + "/bin/tessarin";
  const std::string other = "/opt/tessarin/bin/tessarin";
  struct Row {
    std::string probe;  // the probe's data
    std::string tool;   // the installed tool's script
    bool superseded;
  };
  const auto probe_data = [](std::string_view version, std::string_view executable) {
    return fmt::format(R"({{"version":{},"executable":{}}})", version, executable);
  };
  const std::string reports_0_14_0 = "echo 'tessarin 0.14.0'";
  // A running version older than the installed one, or equal to it but from another executable, is
  // superseded; a newer running one is not in any row. 0.14.0-rc.1 is older than 0.14.0, and
  // 0.14.0+2 is older than 0.14.0+10, but 0.14.0+build is not older than 0.14.0. An unreadable
  // running version such as "v0.13" acts like null.
  const Row rows[] = {
      {probe_data(R"("0.13.0")", '"' + here + '"'), reports_0_14_0, true},
      {probe_data(R"("0.14.0")", '"' + here + '"'), reports_0_14_0, false},
      {probe_data(R"("0.14.0")", '"' + other + '"'), reports_0_14_0, true},
      // Paths compare by component: a trailing "/" or a "." inside names the same file.
      {probe_data(R"("0.14.0")", '"' + here + "/\""), reports_0_14_0, false},
      {probe_data(R"("0.14.0")", '"' + home + "/bin/./tessarin\""), reports_0_14_0, false},
      {probe_data(R"("0.14.0")", "null"), reports_0_14_0, false},
      {probe_data(R"("0.15.0")", '"' + here + '"'), reports_0_14_0, false},
      {probe_data(R"("0.15.0")", '"' + other + '"'), reports_0_14_0, false},
      {probe_data(R"("0.14.0-rc.1")", '"' + here + '"'), reports_0_14_0, true},
      {probe_data(R"("0.14.0+2")", '"' + here + '"'), "echo 'tessarin 0.14.0+10'", true},
      {probe_data(R"("0.14.0+build")", '"' + here + '"'), reports_0_14_0, false},
      // Without a readable running version only the executable counts.
      {probe_data("null", '"' + here + '"'), reports_0_14_0, false},
      {probe_data("null", '"' + other + '"'), reports_0_14_0, true},
      {probe_data(R"("v0.13")", '"' + other + '"'), reports_0_14_0, true},
      // Without the installed version nothing counts.
      {probe_data("null", '"' + other + '"'), "exit 1", false},
      {probe_data(R"("0.13.0")", '"' + other + '"'), "echo 'tessarin'", false},
  };
  for (const Row& row : rows) {
    // The installed tool's script is rewritten per row, so its "--version" answer changes with the
    // row.
    test::write_fake_executable(exe, row.tool);
    server.on("probe", Script::ok(row.probe));
    EXPECT_EQ(superseded_by(exe, timings_), row.superseded) << row.probe << " / " << row.tool;
  }

  // The daemon names its executable canonically; a link to it is the same executable.
  test::write_fake_executable(exe, reports_0_14_0);
  // The link is compared through its target, which is the path the probe reports.
  fs::create_symlink(exe, home_.path() / "link");
  server.on("probe", Script::ok(probe_data(R"("0.14.0")", '"' + here + '"')));
  EXPECT_FALSE(superseded_by(home_.path() / "link", timings_));
  // A failing probe means nothing is superseded.
  server.on("probe", Script::error("busy"));
  EXPECT_FALSE(superseded_by(exe, timings_));
}

TEST_F(DaemonProcessTest, NothingIsSupersededWithoutADaemon) {
  // No server listens on the socket, so the probe is absent.
  EXPECT_FALSE(superseded_by(fake_tool("tessarin", "0.14.0"), timings_));
}

// ---- Starting real processes ----

TEST_F(DaemonProcessTest, SpawnDaemonGivesTheDaemonItsOwnStartAndNothingOfOurs) {
  // The earlier content must survive, which shows the daemon log is opened for appending rather
  // than truncated.
  test::write_file(log_path(), "earlier run\n", 0600);
  // Without close-on-exec: the child must still not get it.
  const UniqueFd leaked(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaked);

  // Captures info-level events from the start, so the single event counted below is the start
  // message alone.
  const diagnostics::Capture capture("tessarin=info");
  const fs::path tool = fake_tool("tessarin", "0.14.0");
  auto child = spawn_daemon(tool);
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  const pid_t pid = child->pid();
  const std::vector<diagnostics::Captured> events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, diagnostics::Level::Info);
  EXPECT_EQ(events[0].target, "tessarin::daemon_process");
  EXPECT_EQ(events[0].record.message, "Started the tessarin daemon.");
  // The logged executable is the path as given, not canonicalized, alongside the child's pid.
  EXPECT_EQ(json::to_compact(json::Value(events[0].record.fields)),
            fmt::format(R"({{"executable":"{}","pid":{}}})", tool.string(), pid));

  // The fake daemon's socket appearing is the readiness signal; the facts and log lines are read
  // only after it.
  ASSERT_TRUE(wait_until([&] { return fs::exists(state_dir() / "service.sock"); }));

  // The daemon runs detached in its own process group, from the state directory, with stdin at
  // /dev/null and both outputs appended to the log; only descriptors 0 to 2 are open, so the
  // descriptor opened above did not reach it.
  const std::map<std::string, std::string> expected = {
      {"arguments", "daemon"}, {"cwd", state_dir().string()},   {"detached", "1"},
      {"stdin", "/dev/null"},  {"stdout", log_path().string()}, {"stderr", log_path().string()},
      {"own_group", "yes"},    {"descriptors", "0,1,2"},
  };
  EXPECT_EQ(facts(pid), expected);
  EXPECT_EQ(test::read_file(log_path()),
            fmt::format("earlier run\nfake daemon {0}: standard output\n"
                        "fake daemon {0}: standard error\n",
                        pid));
  // The logs directory is created private to the owner.
  EXPECT_EQ(test::file_mode(state_dir() / "logs"), 0700u);
}

TEST_F(DaemonProcessTest, ADaemonLogThatReachedItsLimitIsRotatedBeforeTheStart) {
  // A log already at the open limit is moved to the ".1" name before the start, and the new daemon
  // begins a fresh log.
  const std::string earlier(client_log::file::kOpenLimit, 'x');
  test::write_file(log_path(), earlier, 0600);
  auto child = spawn_daemon(fake_tool("tessarin", "0.14.0"));
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  ASSERT_TRUE(wait_until([&] { return fs::exists(state_dir() / "service.sock"); }));
  EXPECT_EQ(test::read_file(state_dir() / "logs" / "daemon.stderr.1.log"), earlier);
  EXPECT_THAT(test::read_file(log_path()), StartsWith("fake daemon "));
}

TEST_F(DaemonProcessTest, SpawnDaemonFailures) {
  const fs::path missing = home_.path() / "bin" / "tessarin";
  auto not_there = spawn_daemon(missing);
  ASSERT_FALSE(not_there.has_value());
  EXPECT_EQ(not_there.error().chain(),
            fmt::format("Could not start the tessarin daemon with executable {}.: No such file or "
                        "directory (os error 2)",
                        missing.string()));

  fs::remove(log_path());
  // The executable is still missing, yet the log error is reported, so the log is opened before
  // the executable is run.
  fs::create_directory(log_path());
  auto log_is_a_directory = spawn_daemon(missing);
  ASSERT_FALSE(log_is_a_directory.has_value());
  EXPECT_EQ(log_is_a_directory.error().chain(),
            fmt::format("Could not open daemon log {}.: Is a directory (os error 21)",
                        log_path().string()));

  fs::remove_all(state_dir() / "logs");
  // A plain file where the logs directory belongs fails with the same chain that daemon_log_path
  // itself returns.
  test::write_file(state_dir() / "logs", "");
  auto no_log_dir = spawn_daemon(missing);
  ASSERT_FALSE(no_log_dir.has_value());
  EXPECT_THAT(no_log_dir.error().chain(), HasSubstr("because it is not a directory."));
  EXPECT_EQ(daemon_log_path().error().chain(), no_log_dir.error().chain());
}

TEST_F(DaemonProcessTest, ADaemonThatNeverBecomesReadyIsReportedWithItsExitAndItsLog) {
  timings_.start_wait = 600ms;
  // A non-zero exit and a kill by signal are named in the message; a process still running when
  // the wait ends adds no exit text.
  const std::tuple<std::string, std::string> cases[] = {
      {"echo 'no workspace selected' >&2; exit 1", " It exited with exit code 1."},
      {"kill -9 $$", " It exited with signal 9 (SIGKILL)."},
      {"exec sleep 30", ""},
  };
  for (const auto& [body, exit_text] : cases) {
    SCOPED_TRACE(body);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(chain_of(spawn_and_wait(broken_tool(body), timings_)),
              fmt::format("The tessarin daemon did not become ready within 0.6 seconds.{} Inspect "
                          "{} for the startup error.",
                          exit_text, log_path().string()));
    EXPECT_GE(Clock::now() - start, timings_.start_wait);
  }
  // Only the first case wrote to stderr, and the log keeps it across the later starts.
  EXPECT_EQ(test::read_file(log_path()), "no workspace selected\n");
  // Each failed start still spawned exactly one listed process.
  EXPECT_EQ(started_pids().size(), 3u);
}

TEST_F(DaemonProcessTest, SpawnAndWaitThenStopRunning) {
  const fs::path tool = fake_tool("tessarin", "0.14.0");
  ASSERT_EQ(chain_of(spawn_and_wait(tool, timings_)), "success");
  ASSERT_EQ(started_pids().size(), 1u);

  const auto probed = probe(timings_);
  ASSERT_TRUE(probed.has_value() && probed->has_value());
  // The probe reports the wrapper script's resolved path because the script passes it to the fake
  // daemon.
  EXPECT_EQ(**probed, (Probe{"0.14.0", tool.string()}));

  ASSERT_EQ(chain_of(stop_running(timings_)), "success");
  EXPECT_FALSE(probe(timings_)->has_value());
  // stop_running returns once the endpoint is gone; the process itself may exit a little later,
  // hence the wait.
  EXPECT_TRUE(wait_until([&] { return gone(started_pids()[0]); }));
}

TEST_F(DaemonProcessTest, ADaemonThatIgnoresShutdownStaysAndIsNotReplaced) {
  ASSERT_EQ(
      chain_of(spawn_and_wait(fake_tool("stubborn", "0.14.0", "--ignore-shutdown"), timings_)),
      "success");
  const std::string remained =
      "The tessarin daemon accepted shutdown but its endpoint remained online for 0.6 seconds.";
  EXPECT_EQ(chain_of(stop_running(timings_)), remained);
  // start_at first stops the running daemon, hits the same failure and starts nothing, so one pid
  // stays listed and the stubborn daemon keeps answering.
  EXPECT_EQ(chain_of(start_at(fake_tool("tessarin", "0.15.0"), timings_)), remained);
  EXPECT_EQ(started_pids().size(), 1u);
  EXPECT_EQ(probe(timings_)->value().executable, (home_.path() / "bin" / "stubborn").string());
}

TEST_F(DaemonProcessTest, ADaemonThatAnswersTooSlowlyIsNeitherReadyNorStoppable) {
  timings_.start_wait = 600ms;
  // Each reply takes longer than the probe limit, so readiness is never confirmed even though the
  // process runs.
  const fs::path slow = fake_tool("tessarin", "0.14.0", "--reply-delay-ms 1500");
  EXPECT_THAT(chain_of(spawn_and_wait(slow, timings_)),
              StartsWith("The tessarin daemon did not become ready within 0.6 seconds. Inspect"));
  const std::string timed_out = "The local daemon probe timed out after 0.5 seconds.";
  EXPECT_EQ(chain_of(ensure_at(slow, timings_)), timed_out);
  EXPECT_EQ(chain_of(stop_running(timings_)), timed_out);
  // The timed-out probe in ensure_at does not spawn a second daemon.
  EXPECT_EQ(started_pids().size(), 1u);
}

TEST_F(DaemonProcessTest, ConcurrentEnsuresStartOneDaemon) {
  // Both racing calls succeed, yet only one daemon is listed, so the second caller joins the first
  // start instead of starting its own.
  EXPECT_EQ(ensure_twice_at_once(fake_tool("tessarin", "0.14.0")),
            (std::pair<std::string, std::string>("success", "success")));
  EXPECT_EQ(started_pids().size(), 1u);
}

TEST_F(DaemonProcessTest, EnsureLeavesARunningDaemonWhicheverItIsAndStartReplacesIt) {
  const fs::path old_tool = fake_tool("old", "0.13.0");
  const fs::path new_tool = fake_tool("tessarin", "0.14.0");
  ASSERT_EQ(chain_of(ensure_at(old_tool, timings_)), "success");
  // ensure_at leaves an already running daemon alone even when it is an older version from another
  // tool.
  ASSERT_EQ(chain_of(ensure_at(new_tool, timings_)), "success");
  EXPECT_EQ(probe(timings_)->value(), (Probe{"0.13.0", old_tool.string()}));
  ASSERT_EQ(started_pids().size(), 1u);

  // start_at replaces the running daemon: the first pid exits and the second stays.
  ASSERT_EQ(chain_of(start_at(new_tool, timings_)), "success");
  EXPECT_EQ(probe(timings_)->value(), (Probe{"0.14.0", new_tool.string()}));
  const std::vector<pid_t> pids = started_pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(wait_until([&] { return gone(pids[0]); }));
  EXPECT_FALSE(gone(pids[1]));
}

// ---- With the real tool ----

TEST_F(DaemonProcessTest, TheRealDaemonStartsOnceTakesThePolicyAndStops) {
  // The real binary may need longer than the quick probe limit to answer.
  timings_.probe = 2s;
  ASSERT_EQ(ensure_twice_at_once(real_tool("tessarin")),
            (std::pair<std::string, std::string>("success", "success")));
  const std::vector<pid_t> pids = started_pids();
  ASSERT_EQ(pids.size(), 1u);

  // The wrapper execs the real binary, so the daemon reports the binary's canonical path and the
  // build's version.
  EXPECT_EQ(probe(timings_)->value(),
            (Probe{build_settings::kVersion, fs::canonical(TESSARIN_CLI_BINARY).string()}));
  // The wrapper is another file; the tool it runs is the same executable.
  EXPECT_FALSE(superseded_by(TESSARIN_CLI_BINARY, timings_));

  const policy::ResponsePolicy policy{.read_only = true, .network_access = true};
  ASSERT_EQ(chain_of(apply_policy(policy, timings_)), "success");
  // Asks for the status directly over the local API to confirm the daemon holds the policy that
  // was sent.
  const auto status = local_api::client::request(local_api::model::request::Status{});
  ASSERT_TRUE(status.has_value()) << status.error().chain();
  EXPECT_EQ(json::read<daemon::DaemonStatus>(*status)->effective_policy, policy);

  ASSERT_EQ(chain_of(stop_running(timings_)), "success");
  EXPECT_FALSE(probe(timings_)->has_value());
  EXPECT_TRUE(wait_until([&] { return gone(pids[0]); }));
}

TEST_F(DaemonProcessTest, TheRealDaemonIsSupersededByANewerToolOrAnotherCopyAndReplaced) {
  timings_.probe = 2s;
  ASSERT_EQ(chain_of(ensure_at(real_tool("tessarin"), timings_)), "success");
  const fs::path copy = home_.path() / "copy" / "tessarin";
  fs::create_directories(copy.parent_path());
  fs::copy_file(TESSARIN_CLI_BINARY, copy);
  // The copy is made executable so it can be run and asked for its version.
  fs::permissions(copy, fs::perms(0755));

  // The same real binary reporting a newer version supersedes the daemon, an older version does
  // not, and an identical copy at another path does because the executable differs.
  EXPECT_TRUE(superseded_by(real_tool("newer", TESSARIN_CLI_BINARY, "99.0.0"), timings_));
  EXPECT_FALSE(superseded_by(real_tool("older", TESSARIN_CLI_BINARY, "0.1.0"), timings_));
  EXPECT_TRUE(superseded_by(copy, timings_));

  // Starting through the copy replaces the daemon, which then reports the copy's canonical path.
  ASSERT_EQ(chain_of(start_at(real_tool("other", copy), timings_)), "success");
  EXPECT_EQ(probe(timings_)->value().executable, fs::canonical(copy).string());
  const std::vector<pid_t> pids = started_pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(wait_until([&] { return gone(pids[0]); }));
  EXPECT_FALSE(gone(pids[1]));
}

}  // namespace
}  // namespace tessarin::daemon_process
