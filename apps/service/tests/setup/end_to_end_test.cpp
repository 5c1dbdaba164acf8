/*
 * Runs the whole setup flow against a temporary home. Fake agent executables sit on PATH, and a
 * fake shipped tool is placed elsewhere. The flow then runs install_cli, a user install, a project
 * install, an uninstall and removal of the installed binary. Status is read again after each step
 * through current_status, so every check sees the files on disk at that moment. The test ends by
 * comparing snapshot_tree of the home before and after, so anything the round trip leaves behind
 * must appear in the expected map.
 */
#include <gtest/gtest.h>

#include "installation.hpp"
#include "paths/installation_record.hpp"
#include "setup/install.hpp"
#include "setup/status.hpp"
#include "setup/uninstall.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "update.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using setup::layout::Scope;
using setup::status::SetupStatus;

// Reads the status and records a non-fatal failure with the error chain if it fails. On failure it
// returns a default SetupStatus, so the caller's checks run on empty values instead of stopping
// the test.
SetupStatus current_status() {
  Result<SetupStatus> status = setup::status::status();
  EXPECT_TRUE(status) << status.error().chain();
  return status ? std::move(*status) : SetupStatus{};
}

// The desktop's whole road on one machine: install the shipped tool, connect both agent
// tools (and a project), see the setup complete, take everything out again.
TEST(SetupEndToEnd, InstallConnectStatusUninstall) {
  const test::TempHome home;
  const test::TempDir elsewhere;
  const fs::path bin = elsewhere.path() / "bin";
  // PATH holds only the fake bin directory. The status therefore sees exactly the two fake agent
  // executables and no tessarin on PATH.
  const test::EnvGuard path("PATH", bin.string());
  test::write_fake_executable(bin / "codex", "exit 0");
  test::write_fake_executable(bin / "claude", "exit 0");
  const fs::path shipped = elsewhere.path() / "resources/tessarin";
  // The shipped tool prints a version line, and install_cli is separately given the same 0.14.0
  // parsed version.
  test::write_fake_executable(shipped, "echo 'tessarin 0.14.0'");
  const fs::path project = elsewhere.path() / "project";
  fs::create_directory(project);
  // Taken before anything is installed. At the end each of these entries must still exist, and
  // only the listed leftovers may be added.
  const auto before = test::snapshot_tree(home.path());

  SetupStatus status = current_status();
  EXPECT_FALSE(status.complete);
  EXPECT_FALSE(status.cli.installed);
  // Here installed only means found on PATH, which the fake executables make true before any setup
  // has run.
  EXPECT_TRUE(status.agents[0].installed && status.agents[1].installed);

  const Result<fs::path> tool = update::install_cli(shipped, *semver::Version::parse("0.14.0"));
  ASSERT_TRUE(tool) << tool.error().chain();
  status = current_status();
  EXPECT_TRUE(status.cli.installed);
  EXPECT_EQ(status.cli.path, *tool);
  EXPECT_FALSE(status.complete);  // the agent tools have no entry yet

  const Result<setup::install::InstallReport> installed =
      setup::install::install({.mcp = true, .skills = true});
  ASSERT_TRUE(installed) << installed.error().chain();
  // A second install in project scope records the project in the home. The later checks show the
  // uninstall cleans this project too.
  const Result<setup::install::InstallReport> in_project = setup::install::install(
      {.project_dir = project, .scope = Scope::Project, .mcp = true, .skills = true});
  ASSERT_TRUE(in_project) << in_project.error().chain();
  EXPECT_EQ(paths::installed_project_paths_from_home(home.path()).value_or(std::vector<fs::path>{}),
            std::vector<fs::path>{project});

  status = current_status();
  EXPECT_TRUE(status.complete);
  // Nothing named tessarin comes earlier on PATH, because PATH holds only the fake agents.
  EXPECT_EQ(status.cli.shadowed_by, std::nullopt);
  for (const setup::status::AgentStatus& agent : status.agents) {
    EXPECT_TRUE(agent.mcp_installed) << agent.id;
    EXPECT_TRUE(agent.skill_installed) << agent.id;
  }
  // The entries run the installed tool by its recorded path.
  EXPECT_NE(test::read_file(home.path() / ".claude.json").find(tool->string()), std::string::npos);

  // The clean uninstall: the integration with every recorded project, the state directory,
  // then the tool that the status names.
  const Result<setup::uninstall::UninstallReport> removed =
      setup::uninstall::uninstall({.remove_state_dir = true});
  ASSERT_TRUE(removed) << removed.error().chain();
  EXPECT_EQ(removed->warnings, std::vector<std::string>{});
  // Only .claude/settings.json is kept rather than removed. The final snapshot shows it emptied to
  // {}.
  EXPECT_EQ(removed->preserved, std::vector<fs::path>{home.path() / ".claude/settings.json"});
  // The count is pinned, so adding or dropping a file that install writes changes this number.
  EXPECT_EQ(removed->removed.size(), 9u);
  const SetupStatus before_tool_removal = current_status();
  ASSERT_TRUE(before_tool_removal.cli.installed);
  // The uninstall leaves the binary in place, so it is removed here by the path the status
  // reports.
  const Result<bool> tool_removed = installation::remove_binary(before_tool_removal.cli.path);
  ASSERT_TRUE(tool_removed) << tool_removed.error().chain();
  EXPECT_TRUE(*tool_removed);

  status = current_status();
  EXPECT_FALSE(status.complete);
  EXPECT_FALSE(status.cli.installed);
  for (const setup::status::AgentStatus& agent : status.agents) {
    EXPECT_TRUE(agent.installed) << agent.id;  // still on PATH
    EXPECT_FALSE(agent.mcp_installed) << agent.id;
    EXPECT_FALSE(agent.skill_installed) << agent.id;
  }
  // What stays: the emptied Claude settings, the tool's lock file and the directories that
  // held what was removed.
  auto after = test::snapshot_tree(home.path());
  // Erasing every original entry proves nothing from before was lost. What is left in after is
  // exactly what the round trip added.
  for (const auto& [path, content] : before) EXPECT_EQ(after.erase(path), 1u) << path;
  EXPECT_EQ(after, (std::map<std::string, std::string>{{".agents", "<dir>"},
                                                       {".agents/skills", "<dir>"},
                                                       {".claude", "<dir>"},
                                                       {".claude/settings.json", "{}\n"},
                                                       {".claude/skills", "<dir>"},
                                                       {".codex", "<dir>"},
                                                       {".local", "<dir>"},
                                                       {".local/bin", "<dir>"},
                                                       {".local/bin/.tessarin-install.lock", ""},
                                                       {".local/share", "<dir>"}}));
  // The project keeps only empty directories that held its files, and its .mcp.json is gone.
  EXPECT_EQ(test::snapshot_tree(project),
            (std::map<std::string, std::string>{{".agents", "<dir>"},
                                                {".agents/skills", "<dir>"},
                                                {".claude", "<dir>"},
                                                {".claude/skills", "<dir>"},
                                                {".codex", "<dir>"}}));
}

}  // namespace
}  // namespace tessarin
