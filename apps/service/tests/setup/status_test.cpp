/*
 * Tests setup::status, which reports where the CLI is, whether it is installed, and whether
 * another copy earlier on PATH shadows it. For each agent tool in setup::layout::kAgents it also
 * reports detection, the MCP entry and the skill file. The Status fixture gives every test a
 * temporary home and a PATH of early-bin, a relative entry, then late-bin, so tests drive the
 * lookups by planting fake executables. The CLI choice runs as follows: a recorded path holding an
 * executable, then the default under .local/bin, then the first hit on PATH, else the recorded or
 * default path reported as not installed. complete needs an installed CLI plus the MCP entry of
 * every detected agent tool, and to_json is checked byte for byte.
 */
#include <gtest/gtest.h>

#include "paths/installation_record.hpp"
#include "setup/mcp_config.hpp"
#include "setup/status.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using setup::status::SetupStatus;
using test::write_fake_executable;
using test::write_file;

// These tests take index 0 to be Codex and index 1 Claude Code, the same order the JSON
// expectation in NothingInstalledAnywhere spells out.
const setup::layout::Agent& kCodex = setup::layout::kAgents[0];
const setup::layout::Agent& kClaude = setup::layout::kAgents[1];

class Status : public ::testing::Test {
 protected:
  const fs::path& home() const { return home_.path(); }
  fs::path default_cli() const { return home() / ".local/bin/tessarin"; }
  // Two search-path directories of our own, in this order.
  fs::path early_bin() const { return home() / "early-bin"; }
  fs::path late_bin() const { return home() / "late-bin"; }

  // A failed status is recorded as a test failure and a default SetupStatus is returned, so later
  // expectations fail rather than dereferencing a failed Result.
  SetupStatus status() const {
    Result<SetupStatus> status = setup::status::status();
    EXPECT_TRUE(status) << status.error().chain();
    return status ? std::move(*status) : SetupStatus{};
  }

  // Being a void helper, a failing ASSERT here returns only from this function; the calling test
  // keeps running.
  static void install_entry(const setup::layout::Agent& agent, const fs::path& path) {
    ASSERT_TRUE(setup::mcp_config::install(agent, path, "tessarin"));
  }

 private:
  // home_ is declared before path_ and so is constructed first, which path_'s initializer needs
  // because it calls home().
  test::TempHome home_;
  // The relative entry sits between the two owned directories, so a lookup must pass over it and
  // still reach late-bin.
  test::EnvGuard path_{
      "PATH", (home() / "early-bin").string() + ":relative:" + (home() / "late-bin").string()};
};

TEST_F(Status, NothingInstalledAnywhere) {
  const SetupStatus setup = status();
  EXPECT_FALSE(setup.complete);
  EXPECT_FALSE(setup.cli.installed);
  EXPECT_EQ(setup.cli.path, default_cli());
  EXPECT_EQ(setup.cli.shadowed_by, std::nullopt);
  EXPECT_EQ(setup.cli.error, std::nullopt);
  ASSERT_EQ(setup.agents.size(), 2u);
  for (const setup::status::AgentStatus& agent : setup.agents) {
    EXPECT_FALSE(agent.installed) << agent.id;
    EXPECT_FALSE(agent.mcp_installed) << agent.id;
    EXPECT_FALSE(agent.skill_installed) << agent.id;
  }
  // status only inspects: reporting the default CLI path must not create .local or anything below
  // it.
  EXPECT_FALSE(fs::exists(home() / ".local"));

  // With nothing present, shadowedBy and error serialize as null and every path as a plain string
  // under the temporary home.
  const Result<json::Value> written = setup::status::to_json(setup);
  ASSERT_TRUE(written) << written.error().chain();
  const std::string h = home().string();
  EXPECT_EQ(json::to_compact(*written),
            R"({"complete":false,"cli":{"installed":false,"path":")" + h +
                R"(/.local/bin/tessarin","shadowedBy":null,"error":null},"agents":[)" +
                R"({"id":"codex","name":"Codex","installed":false,"mcpInstalled":false,)" +
                R"("mcpPath":")" + h + R"(/.codex/config.toml","skillInstalled":false,)" +
                R"("skillPath":")" + h + R"(/.agents/skills/tessarin/SKILL.md","error":null},)" +
                R"({"id":"claude","name":"Claude Code","installed":false,"mcpInstalled":false,)" +
                R"("mcpPath":")" + h + R"(/.claude.json","skillInstalled":false,)" +
                R"("skillPath":")" + h + R"(/.claude/skills/tessarin/SKILL.md","error":null}]})");
}

TEST_F(Status, ChoosesTheRecordedThenTheDefaultThenAFoundTool) {
  const fs::path recorded = home() / "opt/tessarin";
  ASSERT_TRUE(paths::record_cli_path(recorded));
  // Recorded, but nothing there and nothing elsewhere: still the recorded path.
  EXPECT_EQ(status().cli.path, recorded);
  EXPECT_FALSE(status().cli.installed);

  // Found on the search path: that copy, and no shadow since it is the same file.
  write_fake_executable(late_bin() / "tessarin", "");
  SetupStatus setup = status();
  EXPECT_EQ(setup.cli.path, late_bin() / "tessarin");
  EXPECT_TRUE(setup.cli.installed);
  EXPECT_EQ(setup.cli.shadowed_by, std::nullopt);
  EXPECT_TRUE(setup.complete);

  // A file without an execute bit is no tool.
  write_file(default_cli(), "", 0644);
  EXPECT_EQ(status().cli.path, late_bin() / "tessarin");
  write_fake_executable(default_cli(), "");
  EXPECT_EQ(status().cli.path, default_cli());

  // Once the recorded path holds an executable it outranks both the default and the PATH copy.
  write_fake_executable(recorded, "");
  setup = status();
  EXPECT_EQ(setup.cli.path, recorded);
  EXPECT_TRUE(setup.cli.installed);
}

TEST_F(Status, AnotherTessarinEarlierOnThePathShadowsTheInstalledOne) {
  write_fake_executable(default_cli(), "");
  write_fake_executable(early_bin() / "tessarin", "");
  SetupStatus setup = status();
  EXPECT_EQ(setup.cli.path, default_cli());
  EXPECT_EQ(setup.cli.shadowed_by, early_bin() / "tessarin");

  const Result<json::Value> written = setup::status::to_json(setup);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["cli"]["shadowedBy"], (early_bin() / "tessarin").string());

  // A link to the installed tool is the same file.
  fs::remove(early_bin() / "tessarin");
  // The link in early-bin resolves to the default CLI, so it counts as the same file and reports
  // no shadow, though it comes first on PATH.
  fs::create_symlink(default_cli(), early_bin() / "tessarin");
  EXPECT_EQ(status().cli.shadowed_by, std::nullopt);
}

TEST_F(Status, UnreadableRecordIsReportedAndTheDefaultStillFound) {
  // A truncated TOML array leaves the record unparseable. The failure lands in cli.error but does
  // not stop the fallback to the default path.
  write_file(home() / ".local/share/tessarin/installation.toml", "cli_path = [");
  write_fake_executable(default_cli(), "");
  const SetupStatus setup = status();
  EXPECT_EQ(setup.cli.path, default_cli());
  EXPECT_TRUE(setup.cli.installed);
  ASSERT_TRUE(setup.cli.error);
  EXPECT_TRUE(setup.cli.error->starts_with(
      "Could not inspect the CLI installation record: Failed to parse tessarin installation "
      "record "))
      << *setup.cli.error;
}

TEST_F(Status, CompleteNeedsTheEntryOfEveryDetectedAgentTool) {
  write_fake_executable(default_cli(), "");
  // No agent tool is detected yet, so the CLI alone makes setup complete.
  EXPECT_TRUE(status().complete);  // no agent tool detected

  // A file under .codex is enough to detect Codex, which then needs its MCP entry before complete
  // holds again.
  write_file(home() / ".codex/auth.json", "{}");
  SetupStatus setup = status();
  EXPECT_TRUE(setup.agents[0].installed);
  EXPECT_FALSE(setup.agents[0].mcp_installed);
  EXPECT_FALSE(setup.complete);

  install_entry(kCodex, home() / ".codex/config.toml");
  setup = status();
  EXPECT_TRUE(setup.agents[0].mcp_installed);
  EXPECT_TRUE(setup.complete);

  // The daemon can run Claude Code, which has no entry yet.
  setup.include_detected_agents(false, true);
  EXPECT_TRUE(setup.agents[1].installed);
  EXPECT_FALSE(setup.complete);
  // A flag never clears a detection.
  setup.include_detected_agents(false, false);
  EXPECT_TRUE(setup.agents[0].installed);
  EXPECT_TRUE(setup.agents[1].installed);
}

TEST_F(Status, AgentToolsAreDetectedByTheirFilesOrTheirProgram) {
  // Pairs an agent with a function that plants one sign of that agent in a fresh home.
  struct Row {
    const setup::layout::Agent* agent;
    std::function<void(const fs::path& home)> plant;
  };
  const Row rows[] = {
      {&kCodex, [](const fs::path& h) { fs::create_directories(h / ".codex/sessions"); }},
      {&kCodex, [](const fs::path& h) { write_file(h / ".codex/config.toml", ""); }},
      {&kClaude, [](const fs::path& h) { write_file(h / ".claude/history.jsonl", ""); }},
      {&kClaude, [](const fs::path& h) { write_fake_executable(h / ".claude/local/claude", ""); }},
      {&kClaude, [](const fs::path& h) { write_fake_executable(h / "late-bin/claude", ""); }},
      {&kCodex, [](const fs::path& h) { write_fake_executable(h / "early-bin/codex", ""); }},
  };
  // Each row gets its own empty home and an explicit search path built from it, so only the
  // planted sign exists. Exactly the row's agent must then be detected; the fixture's home and
  // PATH are not used.
  for (const Row& row : rows) {
    const test::TempDir other_home;
    row.plant(other_home.path());
    const std::string path_value = (other_home.path() / "early-bin").string() + ":" +
                                   (other_home.path() / "late-bin").string();
    for (const setup::layout::Agent& agent : setup::layout::kAgents) {
      const setup::status::AgentStatus found =
          setup::status::agent_status(agent, other_home.path(), path_value, false);
      EXPECT_EQ(found.installed, &agent == row.agent) << agent.id;
    }
  }
}

TEST_F(Status, EntryAndSkillOfAnAgentTool) {
  // An empty .claude.json is enough to detect Claude Code but is not parseable, so mcp_installed
  // stays false and the error names the file. The empty search path restricts detection to files.
  write_file(home() / ".claude.json", "");
  setup::status::AgentStatus claude = setup::status::agent_status(kClaude, home(), {}, false);
  EXPECT_TRUE(claude.installed);
  EXPECT_FALSE(claude.mcp_installed);
  ASSERT_TRUE(claude.error);
  EXPECT_TRUE(
      claude.error->starts_with("Could not inspect " + (home() / ".claude.json").string() + ": "))
      << *claude.error;

  install_entry(kClaude, home() / ".claude.json");
  // Any content counts: skill_installed depends on the file being present, not on its text.
  write_file(home() / ".claude/skills/tessarin/SKILL.md", "any text");
  claude = setup::status::agent_status(kClaude, home(), {}, false);
  EXPECT_TRUE(claude.mcp_installed);
  EXPECT_EQ(claude.error, std::nullopt);
  EXPECT_TRUE(claude.skill_installed);
  EXPECT_EQ(claude.skill_path, home() / ".claude/skills/tessarin/SKILL.md");
}

}  // namespace
}  // namespace tessarin
