/*
 * Tests the clean uninstall on a temporary home that has been through a full install, checking
 * what it removes, what it keeps and reports, the order of its shutdown switches and what an abort
 * leaves behind. The fixture writes the user's own agent settings before installing and snapshots
 * them, so the tree after uninstall can be checked against those files plus emptied folders.
 * context() wires each switch to append its name to steps_, and the answers of the update-watch
 * and daemon switches come from fields a test can set to errors. A successful run is seen through
 * complete_, the fake shell's autostart flag, the credential file and the returned report.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/session.hpp"
#include "json.hpp"
#include "paths/installation_record.hpp"
#include "setup/install.hpp"
#include "setup/uninstall.hpp"
#include "support/credential_stores.hpp"
#include "support/env_guard.hpp"
#include "support/fake_shell.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "uninstall/uninstall.hpp"

namespace tessarin::desktop::uninstall {
namespace {

namespace fs = std::filesystem;
using setup::uninstall::UninstallReport;
using test::snapshot_tree;
using test::write_file;
using Paths = std::vector<fs::path>;
using Steps = std::vector<std::string>;

// Written before install so the end snapshot can show they come back byte for byte unchanged.
constexpr std::string_view kCodexOwn = "# mine\nmodel = \"o3\"\n";
constexpr std::string_view kClaudeOwn = "{\n  \"theme\": \"dark\"\n}\n";
constexpr std::string_view kClaudeSettingsOwn = "{\n  \"model\": \"opus\"\n}\n";

// A machine after a full install: the user's own agent settings, the integration, the
// command-line tool, launch at login, a saved sign-in and logs.
class CleanUninstall : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(fake_.start({}));
    write_file(home() / ".codex/config.toml", kCodexOwn);
    write_file(home() / ".claude.json", kClaudeOwn);
    write_file(home() / ".claude/settings.json", kClaudeSettingsOwn);
    // Taken before install, so it holds only the user's files; it is the base of the expected tree
    // after uninstall.
    users_own_ = snapshot_tree(home());

    // The skill folders this install creates under .agents and .claude are the ones the removed
    // list later expects.
    const Result<setup::install::InstallReport> installed =
        setup::install::install({.mcp = true, .skills = true});
    ASSERT_TRUE(installed) << installed.error().chain();
    install_cli(home() / ".local/bin/tessarin");
    // The fake shell's autostart flag stands for launch at login, which a completed uninstall
    // turns off.
    fake_.autostart = true;
    // The refresh token lands in a file under keyring_, so fs::exists(credential()) tells whether
    // uninstall cleared the saved sign-in.
    ASSERT_TRUE(store_->save("refresh-token"));
    ASSERT_TRUE(auth::session::Session::set_workspace_id("workspace-1"));
    write_file(state_dir() / "logs/desktop.jsonl", "{\"msg\":\"Session started.\"}\n");
    Result<auth::session::Session> session =
        auth::session::Session::with_client_id("client", store_);
    ASSERT_TRUE(session) << session.error().chain();
    // Held in an optional so it can be built here, after the credential is saved.
    session_.emplace(std::move(*session));
  }

  const fs::path& home() const { return home_.path(); }
  fs::path state_dir() const { return home() / ".local/share/tessarin"; }
  fs::path credential() const { return keyring_.path() / "refresh-token"; }

  // Writes an executable answering a version line and records its path, which is where uninstall
  // finds the tool it removes or refuses.
  static void install_cli(const fs::path& path) {
    test::write_fake_executable(path, "echo tessarin 0.14.0");
    ASSERT_TRUE(paths::record_cli_path(path));
  }

  // Each switch notes its call; stopping the daemon also notes whether anything was removed
  // yet.
  UninstallContext context() {
    Switches switches{
        .stop_update_watch = [this]() -> Result<void> {
          steps_.push_back("stop update watch");
          return update_watch_answer_;
        },
        .drop_downloaded_update = [this] { steps_.push_back("drop downloaded update"); },
        .stop_activity_watch = [this] { steps_.push_back("stop activity watch"); },
        .cancel_sign_in = [this] { steps_.push_back("cancel sign-in"); },
        .stop_daemon = [this](std::string_view reason) -> Result<void> {
          // Adds " late" when the state folder or the credential is already gone, so a step list
          // without it shows nothing was deleted before the daemon was asked to stop.
          steps_.push_back(std::string("stop daemon: ") + std::string(reason) +
                           (fs::exists(state_dir()) && fs::exists(credential()) ? "" : " late"));
          return daemon_answer_;
        },
    };
    // uninstall sets complete_ only when it finishes; every abort case expects it still false.
    return UninstallContext{fake_, *session_, complete_, install_root_.path(), switches};
  }

  test::TempHome home_;
  test::TempDir path_dir_;
  // Members start in declaration order: path_dir_ must exist before PATH is pointed at it, and
  // keyring_ before store_, whose file path comes from credential().
  test::EnvGuard path_{"PATH", path_dir_.path().string()};
  test::TempDir keyring_;
  test::TempDir install_root_;
  std::shared_ptr<test::FileCredentialStore> store_ =
      std::make_shared<test::FileCredentialStore>(credential());
  std::optional<auth::session::Session> session_;
  test::FakeShell fake_;
  std::atomic<bool> complete_{false};
  std::map<std::string, std::string> users_own_;
  Steps steps_;
  // Default results are successes; the abort cases set errors and reset them with {} afterwards.
  Result<void> update_watch_answer_;
  Result<void> daemon_answer_;
};

// The full order on success; the daemon entry carries the uninstall reason and no " late".
const Steps kAllSwitches = {"stop update watch", "drop downloaded update", "stop activity watch",
                            "cancel sign-in", "stop daemon: tessarin is being uninstalled."};

TEST_F(CleanUninstall, LeavesNothingOfOursAndKeepsTheUsersOwnSettings) {
  const Result<UninstallReport> report = uninstall(context());
  ASSERT_TRUE(report) << report.error().chain();

  EXPECT_EQ(steps_, kAllSwitches);
  EXPECT_TRUE(complete_);
  EXPECT_FALSE(fake_.autostart);
  EXPECT_FALSE(fs::exists(credential()));

  // What remains is the user's own, unchanged, and the emptied folders that held ours.
  std::map<std::string, std::string> expected = users_own_;
  // For example .claude/skills stays as an empty folder once .claude/skills/tessarin is gone;
  // snapshot_tree records a folder as "<dir>".
  for (const char* dir :
       {".agents", ".agents/skills", ".claude/skills", ".local", ".local/bin", ".local/share"})
    expected[dir] = "<dir>";
  EXPECT_EQ(snapshot_tree(home()), expected);

  // Both lists are compared in order: skill folders, then the state folder, then the CLI.
  EXPECT_EQ(report->removed,
            (Paths{home() / ".agents/skills/tessarin", home() / ".claude/skills/tessarin",
                   state_dir(), home() / ".local/bin/tessarin"}));
  EXPECT_EQ(report->preserved, (Paths{home() / ".claude/settings.json",
                                      home() / ".codex/config.toml", home() / ".claude.json"}));
  EXPECT_EQ(report->warnings, std::vector<std::string>{});
}

TEST_F(CleanUninstall, TheCommandAnswersTheReportAsJson) {
  const Result<json::Value> answer = uninstall_tessarin(context());
  ASSERT_TRUE(answer) << answer.error().chain();
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"scope", "removed", "preserved", "warnings"}));
  EXPECT_EQ((*answer)["scope"], "user");
}

TEST_F(CleanUninstall, AnAbortKeepsWhatCameBeforeAndRemovesNothingAfter) {
  struct Case {
    std::string name;
    std::function<void(CleanUninstall&)> arrange;
    std::string error;
    Steps steps;
    bool autostart;
  };
  // A failing update watch stops before any other switch and leaves autostart on, while a failing
  // daemon or credential comes after all switches and after autostart was turned off, which stays
  // off. In each case the CLI, logs, skills and credential remain.
  const Case cases[] = {
      {"update watch",
       [](CleanUninstall& t) {
         t.update_watch_answer_ = Error::other("The desktop update task lock is poisoned.");
       },
       "The desktop update task lock is poisoned.",
       {"stop update watch"},
       true},
      {"daemon",
       [](CleanUninstall& t) {
         t.daemon_answer_ = Error::other("The tessarin daemon is still running.");
       },
       "The tessarin daemon is still running.", kAllSwitches, false},
      {"credential",
       // A folder where the credential should be cannot be cleared like a stored item.
       [](CleanUninstall& t) {
         fs::remove(t.credential());
         fs::create_directories(t.credential() / "held");
       },
       "Clean uninstall could not remove the operating-system credential.: ", kAllSwitches, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot_tree(home());
    // The fixture is shared by the cases, so the step list and autostart flag are reset before
    // each.
    steps_.clear();
    fake_.autostart = true;
    c.arrange(*this);

    const Result<UninstallReport> report = uninstall(context());
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().chain().starts_with(c.error)) << report.error().chain();
    EXPECT_EQ(steps_, c.steps);
    EXPECT_EQ(fake_.autostart, c.autostart);
    EXPECT_FALSE(complete_);
    EXPECT_TRUE(fs::exists(home() / ".local/bin/tessarin"));
    EXPECT_TRUE(fs::exists(state_dir() / "logs/desktop.jsonl"));
    EXPECT_TRUE(fs::exists(home() / ".claude/skills/tessarin"));
    EXPECT_TRUE(fs::exists(credential()));

    // Back to success so the next case fails only where it arranges.
    update_watch_answer_ = {};
    daemon_answer_ = {};
  }
}

TEST_F(CleanUninstall, AToolItMayNotDeleteIsAWarningAndListedAsKept) {
  // A recorded CLI outside ~/.local/bin is not deleted: it becomes the single warning and the last
  // preserved entry, and uninstall still completes.
  const fs::path unexpected = home() / "tools/tessarin-cli";
  install_cli(unexpected);

  const Result<UninstallReport> report = uninstall(context());
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->warnings, std::vector<std::string>{"Refusing to remove unexpected executable " +
                                                       unexpected.string() + "."});
  EXPECT_EQ(report->preserved.back(), unexpected);
  EXPECT_TRUE(fs::exists(unexpected));
  EXPECT_TRUE(complete_);
}

TEST_F(CleanUninstall, AToolAlreadyGoneIsNeitherRemovedNorKept) {
  // With the recorded tool gone, state_dir() ends the removed list and no warning arises.
  fs::remove(home() / ".local/bin/tessarin");

  const Result<UninstallReport> report = uninstall(context());
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->removed.back(), state_dir());
  EXPECT_EQ(report->preserved, (Paths{home() / ".claude/settings.json",
                                      home() / ".codex/config.toml", home() / ".claude.json"}));
  EXPECT_EQ(report->warnings, std::vector<std::string>{});
}

}  // namespace
}  // namespace tessarin::desktop::uninstall
