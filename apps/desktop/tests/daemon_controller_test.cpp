/*
 * Tests the service layer's daemon controller in a temporary home, where fake tools written as
 * shell scripts launch a fake daemon that reports a chosen version and executable. Each controller
 * is built from a session over an in-memory credential store, the fixture's resource tool and one
 * shared set of timings. Tests set up the sign-in, workspace, installation record and any daemon
 * already running. They then call ensure_running, restart or stop and compare the status text, the
 * daemon a probe finds and how many daemons were spawned. TearDown stops whatever daemon a test
 * left behind.
 */
#include "service/daemon_controller.hpp"

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "cli_processes.hpp"
#include "daemon_process.hpp"
#include "diagnostics/capture.hpp"
#include "paths.hpp"
#include "paths/installation_record.hpp"
#include "support/credential_stores.hpp"
#include "support/daemon_timings.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/local_api_server.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using auth::session::Session;
using Clock = std::chrono::steady_clock;

// Starts from the suite's quick timings but allows each request 5 s; every controller, probe,
// spawn and stop in this file shares these timings through timings_.
daemon_process::Timings short_timings() {
  daemon_process::Timings timings = test::quick_daemon_timings();
  timings.requests.request = 5s;
  return timings;
}

// Turns each ControllerStatus alternative into text so tests compare plain strings; Offline and
// Failed append their detail after a colon, as in "Offline: Sign in to start syncing.".
struct Describe {
  std::string operator()(const Offline& offline) const { return "Offline: " + offline.detail; }
  std::string operator()(const Starting&) const { return "Starting"; }
  std::string operator()(const Running&) const { return "Running"; }
  std::string operator()(const Failed& failed) const { return "Failed: " + failed.message; }
};

std::string describe(const ControllerStatus& status) {
  return std::visit(Describe{}, status);
}

// Folds a result into one string, "success" or the error's full chain, so a single EXPECT_EQ
// checks both the outcome and the message.
std::string chain_of(const Result<void>& result) {
  return result ? "success" : result.error().chain();
}

// A credential store that cannot be read, as a locked keyring.
class LockedStore final : public auth::session::CredentialStore {
 public:
  // Loading always fails while save and clear succeed, so a controller built on this store cannot
  // read the sign-in.
  Result<std::optional<std::string>> load() override {
    return Error::other("The keyring is locked.");
  }
  Result<void> save(std::string_view) override { return {}; }
  Result<void> clear() override { return {}; }
};

// A temporary home with a signed-in session (or not) and fake tools whose daemons are the
// fake daemon: each lists its pid in `test-daemons.pids` of the state directory and stops on
// a shutdown request, which the test's end sends.
class DaemonControllerTest : public ::testing::Test {
 protected:
  // Runs after every test, whether the controller started the daemon or a test spawned it
  // directly; a stop that fails also fails the test.
  void TearDown() override {
    EXPECT_EQ(chain_of(daemon_process::stop_running(timings_)), "success");
  }

  // Both conditions for a start: a stored refresh token and a workspace id, "ws-1" unless a test
  // passes another or nullopt.
  void sign_in(const std::optional<std::string>& workspace = "ws-1") const {
    ASSERT_TRUE(store_->save("refresh-token"));
    ASSERT_TRUE(Session::set_workspace_id(workspace));
  }

  std::unique_ptr<DaemonController> controller(
      std::shared_ptr<auth::session::CredentialStore> store = nullptr) const {
    // Throws rather than using ASSERT because gtest's fatal assertions only work in functions
    // returning void.
    const Result<Session> session = Session::with_client_id("client_test", store ? store : store_);
    if (!session) throw std::runtime_error(session.error().chain());
    return std::make_unique<DaemonController>(*session, resource_, timings_);
  }

  // A tool at `name` in the home directory that reports `version` and runs the fake daemon,
  // which names the tool's canonical path as its executable.
  fs::path fake_tool(const std::string& name, const std::string& version) const {
    const fs::path path = home_.path() / "bin" / name;
    // Called with --version, the script prints "tessarin <version>" and exits; any other call
    // execs the fake daemon with that version, the script's resolved path and a 30 s lifetime,
    // passing the original arguments on. For fake_tool("old", "0.13.0") the daemon reports "0.13.0
    // at <home>/bin/old" in canonical form.
    test::write_fake_executable(
        path, fmt::format("if [ \"$1\" = --version ]; then echo \"tessarin {0}\"; exit 0; fi\n"
                          "exec '{1}' --probe-version {0} --executable \"$(readlink -f \"$0\")\" "
                          "--lifetime-ms 30000 \"$@\"",
                          version, TESSARIN_FAKE_DAEMON));
    return path;
  }

  // The running daemon as "version at executable"; "none" when nothing answers.
  std::string running() const {
    // A failed probe yields its error chain rather than "none", so a broken probe shows up in the
    // mismatch.
    const Result<std::optional<daemon_process::Probe>> probe = daemon_process::probe(timings_);
    if (!probe) return probe.error().chain();
    if (!*probe) return "none";
    return fmt::format("{} at {}", (*probe)->version.value_or("?"),
                       (*probe)->executable.value_or("?"));
  }

  std::string at(const std::string& version, const fs::path& tool) const {
    // Canonical path, matching the readlink -f in the fake tool, so a temporary home reached
    // through a symlink still compares equal.
    return fmt::format("{} at {}", version, fs::canonical(tool).string());
  }

  std::size_t daemons_started() const {
    // Counts whitespace-separated pids; a missing list gives 0 because the first read fails.
    std::ifstream list(*paths::state_dir() / "test-daemons.pids");
    std::size_t count = 0;
    for (std::string pid; list >> pid;) ++count;
    return count;
  }

  const test::TempHome home_;
  // Clears TESSARIN_WORKSPACE for every test, so only the stored id or a test's own guard selects
  // a workspace.
  const test::EnvGuard no_workspace_{"TESSARIN_WORKSPACE", std::nullopt};
  const std::shared_ptr<test::MemoryCredentialStore> store_ =
      std::make_shared<test::MemoryCredentialStore>();
  const daemon_process::Timings timings_ = short_timings();
  // Declared after home_ because fake_tool writes into home_, and members are built in declaration
  // order.
  const fs::path resource_ = fake_tool("tessarin", "0.14.0");
};

TEST_F(DaemonControllerTest, ANewControllerHasNotStartedTheDaemon) {
  EXPECT_EQ(describe(controller()->status()), "Offline: The daemon has not started yet.");
}

TEST_F(DaemonControllerTest, StartsNothingWithoutASignInAndAWorkspace) {
  struct Row {
    bool signed_in;
    std::optional<std::string> stored;
    std::optional<std::string> override_id;
    std::string_view status;
  };
  // Signed out wins even with a stored workspace; a blank stored id and a blank override both
  // count as no workspace.
  const Row rows[] = {
      {false, "ws-1", std::nullopt, kSignInRequired},
      {true, std::nullopt, std::nullopt, kNoWorkspace},
      {true, "  ", "  ", kNoWorkspace},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("signed in {}, stored {}", row.signed_in, row.stored.value_or("-")));
    // The store and session file persist across rows, so each row sets both the token and the
    // workspace afresh.
    ASSERT_TRUE(row.signed_in ? store_->save("refresh-token") : store_->clear());
    ASSERT_TRUE(Session::set_workspace_id(row.stored));
    const test::EnvGuard override_id("TESSARIN_WORKSPACE", row.override_id);
    const auto daemon = controller();

    // Both calls must leave the daemon down: restart still reports success while the status keeps
    // the reason.
    daemon->ensure_running();
    EXPECT_EQ(describe(daemon->status()), fmt::format("Offline: {}", row.status));
    EXPECT_EQ(chain_of(daemon->restart()), "success");
    EXPECT_EQ(describe(daemon->status()), fmt::format("Offline: {}", row.status));
  }
  EXPECT_EQ(running(), "none");
  EXPECT_EQ(daemons_started(), 0u);
}

TEST_F(DaemonControllerTest, TheWorkspaceOverrideIsASelection) {
  ASSERT_TRUE(store_->save("refresh-token"));
  // The override alone, with no stored workspace, is enough to start the resources' copy.
  const test::EnvGuard override_id("TESSARIN_WORKSPACE", "ws-env");
  const auto daemon = controller();
  daemon->ensure_running();
  EXPECT_EQ(describe(daemon->status()), "Running");
  EXPECT_EQ(running(), at("0.14.0", resource_));
}

TEST_F(DaemonControllerTest, ChoosesTheRecordedToolAndReplacesOnlyAnOlderOrForeignDaemon) {
  sign_in();
  const fs::path installed = fake_tool("installed", "0.14.0");
  const fs::path old = fake_tool("old", "0.13.0");
  const fs::path newer = fake_tool("newer", "0.15.0");
  const fs::path foreign = fake_tool("foreign", "0.14.0");
  struct Row {
    std::string name;
    std::optional<fs::path> answering;  // the tool whose daemon runs beforehand
    std::optional<fs::path> recorded;
    std::string expected;  // the daemon afterwards
    std::size_t spawned;   // by the controller
  };
  // The controller replaces a running daemon only when it is older or the same version from
  // another executable. A newer one stays, as does any daemon when the recorded tool is missing.
  const Row rows[] = {
      {"nothing recorded: the resources' copy", std::nullopt, std::nullopt, at("0.14.0", resource_),
       1},
      {"the recorded tool", std::nullopt, installed, at("0.14.0", installed), 1},
      {"same version and executable: kept", installed, installed, at("0.14.0", installed), 0},
      {"older: replaced", old, installed, at("0.14.0", installed), 1},
      {"same version from another executable: replaced", foreign, installed,
       at("0.14.0", installed), 1},
      {"newer: kept, even from another executable", newer, installed, at("0.15.0", newer), 0},
      {"a missing recorded tool cannot replace one that answers", old, home_.path() / "bin/missing",
       at("0.13.0", old), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts with no daemon and no installation record, so rows cannot leak into each
    // other.
    ASSERT_EQ(chain_of(daemon_process::stop_running(timings_)), "success");
    fs::remove(*paths::state_dir() / "installation.toml");
    if (row.recorded) {
      ASSERT_TRUE(paths::record_cli_path(*row.recorded));
    }
    if (row.answering) {
      ASSERT_EQ(chain_of(daemon_process::spawn_and_wait(*row.answering, timings_)), "success");
    }
    // Taken after any spawn_and_wait, so the difference counts only daemons the controller
    // spawned.
    const std::size_t before = daemons_started();
    const auto daemon = controller();

    daemon->ensure_running();
    EXPECT_EQ(describe(daemon->status()), "Running");
    EXPECT_EQ(running(), row.expected);
    EXPECT_EQ(daemons_started() - before, row.spawned);
  }
}

TEST_F(DaemonControllerTest, AFailedStartIsLoggedOnceAndShownWithItsChain) {
  const fs::path missing = home_.path() / "bin/missing";
  struct Row {
    std::string name;
    std::function<void()> arrange;
    bool locked_store;
    std::string chain;
  };
  // The session file and installation record that the rows break live in this directory.
  const fs::path state = *paths::state_dir();
  const Row rows[] = {
      {"the sign-in cannot be read", [] {}, true, "The keyring is locked."},
      {"the session file cannot be read",
       [&] {
         // Replaces the session file with a directory so reading it fails with "Is a directory".
         fs::remove(state / "session.toml");
         fs::create_directory(state / "session.toml");
       },
       false,
       fmt::format("Failed to read tessarin session file {}.: Is a directory (os error 21)",
                   (state / "session.toml").string())},
      {"the recorded tool path is relative",
       [&] { test::write_file(state / "installation.toml", "cli_path = \"bin/tessarin\"\n"); },
       false, "The tessarin installation record contains a non-absolute CLI path bin/tessarin."},
      {"the recorded tool is missing and no daemon answers",
       [&] { ASSERT_TRUE(paths::record_cli_path(missing)); }, false,
       fmt::format("Could not start the tessarin daemon with executable {}.: No such file or "
                   "directory (os error 2)",
                   missing.string())},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // remove_all because an earlier row may have left session.toml as a directory.
    fs::remove_all(state / "session.toml");
    fs::remove(state / "installation.toml");
    sign_in();
    row.arrange();
    const auto daemon = controller(row.locked_store ? std::make_shared<LockedStore>() : nullptr);
    // Capturing starts before both attempts, ensure_running and restart, which should log one
    // warning each. Each warning carries the error's message rather than its chain.
    const diagnostics::Capture capture("tessarin_desktop_lib=warn");

    daemon->ensure_running();
    const Result<void> restarted = daemon->restart();
    // Only restart returns the error; ensure_running reports it through the status and the log.
    ASSERT_FALSE(restarted);
    const std::string chain = restarted.error().chain();
    EXPECT_EQ(chain, row.chain);
    EXPECT_EQ(describe(daemon->status()), "Failed: " + chain);
    const std::vector<diagnostics::Captured> events = capture.events();
    ASSERT_EQ(events.size(), 2u) << "one warning for each attempt";
    for (const diagnostics::Captured& event : events) {
      EXPECT_EQ(event.level, diagnostics::Level::Warn);
      EXPECT_EQ(event.target, "tessarin_desktop_lib::service");
      EXPECT_EQ(event.record.message, "Could not start the daemon.");
      EXPECT_EQ(event.record.fields.at("error").at("message"), restarted.error().message());
    }
  }
  // No failing row may spawn a daemon.
  EXPECT_EQ(daemons_started(), 0u);
}

TEST_F(DaemonControllerTest, StopRecordsTheReasonOnceNoDaemonAnswers) {
  sign_in();
  const auto daemon = controller();
  // With no daemon answering, stop succeeds and keeps its reason as the Offline detail.
  EXPECT_EQ(chain_of(daemon->stop(kUninstalling)), "success");
  EXPECT_EQ(describe(daemon->status()), "Offline: tessarin is being uninstalled.");

  daemon->ensure_running();
  ASSERT_EQ(describe(daemon->status()), "Running");
  // Stopping a running daemon also replaces the status with the new reason.
  EXPECT_EQ(chain_of(daemon->stop(kNoWorkspace)), "success");
  EXPECT_EQ(running(), "none");
  EXPECT_EQ(describe(daemon->status()), fmt::format("Offline: {}", kNoWorkspace));
}

TEST_F(DaemonControllerTest, RestartWhileSignedOutStopsTheDaemonAndSaysWhy) {
  // Spawned before any controller exists while the store holds no token, so restart must find and
  // stop it.
  ASSERT_EQ(chain_of(daemon_process::spawn_and_wait(resource_, timings_)), "success");
  const auto daemon = controller();
  EXPECT_EQ(chain_of(daemon->restart()), "success");
  EXPECT_EQ(running(), "none");
  EXPECT_EQ(describe(daemon->status()), "Offline: Sign in to start syncing.");
}

TEST_F(DaemonControllerTest, AStopThatFailsChangesNothingAndStartsNothing) {
  sign_in();
  const std::string stayed =
      "The tessarin daemon accepted shutdown but its endpoint remained online for 0.6 seconds.";
  // The fake server answers probe and shutdown but keeps listening, so the stop gives up with the
  // "remained online" error. The status and daemon count stay as they were.
  test::LocalApiServer server(*paths::socket_path());
  server.on("probe", test::Script::ok(R"({"version":"0.14.0","executable":null})"));
  server.on("shutdown", test::Script::ok());
  const auto daemon = controller();

  EXPECT_EQ(chain_of(daemon->stop(kSignInRequired)), stayed);
  EXPECT_EQ(chain_of(daemon->restart()), stayed);
  EXPECT_EQ(describe(daemon->status()), "Offline: The daemon has not started yet.");
  EXPECT_EQ(daemons_started(), 0u);
}

TEST_F(DaemonControllerTest, TheStatusShowsStartingWhileTheDaemonComesUp) {
  sign_in();
  // A daemon that takes a while before it listens.
  test::write_fake_executable(
      home_.path() / "bin/slow",
      fmt::format("if [ \"$1\" = daemon ]; then sleep 0.5; fi\nexec '{}' \"$@\"",
                  resource_.string()));
  ASSERT_TRUE(paths::record_cli_path(home_.path() / "bin/slow"));
  const auto daemon = controller();

  // ensure_running blocks, so it runs on its own thread while this one polls the status every 5 ms
  // for up to 5 s.
  std::thread start([&] { daemon->ensure_running(); });
  bool seen_starting = false;
  for (const auto deadline = Clock::now() + 5s; !seen_starting && Clock::now() < deadline;) {
    seen_starting = std::holds_alternative<Starting>(daemon->status());
    std::this_thread::sleep_for(5ms);
  }
  // Joined before the final check so ensure_running has finished and the status has settled.
  start.join();
  EXPECT_TRUE(seen_starting);
  EXPECT_EQ(describe(daemon->status()), "Running");
}

TEST_F(DaemonControllerTest, StartsAndStopsTheRealTool) {
  sign_in();
  // The built CLI binary, whose daemon must report the build's own version and its canonical path.
  const auto daemon = std::make_unique<DaemonController>(
      *Session::with_client_id("client_test", store_), test::cli_binary(), timings_);
  daemon->ensure_running();
  EXPECT_EQ(describe(daemon->status()), "Running");
  EXPECT_EQ(running(), at(std::string(build_settings::kVersion), test::cli_binary()));
  EXPECT_EQ(chain_of(daemon->stop(kUninstalling)), "success");
  EXPECT_EQ(running(), "none");
}

}  // namespace
}  // namespace tessarin::desktop::service
