/*
 * Tests setup::install::install through a fixture that gives each test a fresh temporary home. The
 * fixture records a non-fatal failure and returns an empty report when the call fails. user_files
 * lists, in the order the report must use, the files a full user-scope install writes. It ends
 * with the settings file, and the failure test relies on that order. Tests cover user and project
 * scope, reinstalling, installing without MCP or skills, failures part way through, the command
 * written into entries, and the JSON form of the report.
 */
#include <gtest/gtest.h>

#include "paths/installation_record.hpp"
#include "policy.hpp"
#include "setup/install.hpp"
#include "setup/mcp_config.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "text.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using setup::install::InstallOptions;
using setup::install::InstallReport;
using setup::layout::Scope;
using test::read_file;
using test::write_file;

// The inspections below pair each agent with its own config file, so these indices must match the
// agents' order in kAgents.
const setup::layout::Agent& kCodex = setup::layout::kAgents[0];
const setup::layout::Agent& kClaude = setup::layout::kAgents[1];

class Install : public ::testing::Test {
 protected:
  const fs::path& home() const { return home_.path(); }
  // The policy file inside the temporary home. The first test requires its parent directory to
  // have mode 0700.
  fs::path config() const { return home() / ".local/share/tessarin/config.toml"; }

  InstallReport install(const InstallOptions& options) const {
    Result<InstallReport> report = setup::install::install(options);
    EXPECT_TRUE(report) << report.error().chain();
    return report ? std::move(*report) : InstallReport{};
  }

  // This is the order the report must use. The settings file comes last and is listed only when
  // install writes it, so a reinstall drops it from the report.
  std::vector<fs::path> user_files() const {
    return {config(),
            home() / ".agents/skills/tessarin/SKILL.md",
            home() / ".claude/skills/tessarin/SKILL.md",
            home() / ".codex/config.toml",
            home() / ".claude.json",
            home() / ".claude/settings.json"};
  }

 private:
  test::TempHome home_;
};

// A user-scope install with MCP reports both notes in this order. Without MCP, only the daemon
// note appears.
const std::vector<std::string> kBothNotes = {std::string(setup::install::kDaemonNote),
                                             std::string(setup::install::kMcpNote)};

TEST_F(Install, UserScopeWritesPolicySkillsEntriesAndTheClaudeSetting) {
  // read_only set and network_access left unset give the policy {true, false}, matching the JSON
  // order further down.
  const InstallReport report = install({.read_only = true, .mcp = true, .skills = true});
  EXPECT_EQ(report.installed, user_files());
  EXPECT_EQ(report.notes, kBothNotes);
  EXPECT_EQ(report.project_dir, std::nullopt);

  const Result<policy::ResponsePolicy> policy = policy::ResponsePolicy::read(config());
  ASSERT_TRUE(policy) << policy.error().chain();
  EXPECT_EQ(*policy, (policy::ResponsePolicy{true, false}));
  EXPECT_EQ(test::file_mode(config().parent_path()), 0700u);
  EXPECT_TRUE(setup::mcp_config::inspect(kCodex, home() / ".codex/config.toml").installed);
  EXPECT_TRUE(setup::mcp_config::inspect(kClaude, home() / ".claude.json").installed);
  // Neither a recorded tool nor a running `tessarin`: the agent tools look the word up.
  EXPECT_EQ(read_file(home() / ".claude.json"),
            "{\n  \"mcpServers\": {\n    \"tessarin\": {\n      \"type\": \"stdio\",\n"
            "      \"command\": \"tessarin\",\n      \"args\": [\n        \"mcp\"\n      ]\n"
            "    }\n  }\n}\n");
  // User scope sets claude_pings_accepted in the home's record to true. The project-scope test
  // expects false.
  EXPECT_EQ(paths::claude_pings_accepted_from_home(home()).value_or(false), true);

  const Result<json::Value> written = setup::install::to_json(report);
  ASSERT_TRUE(written) << written.error().chain();
  const std::string h = home().string();
  // Keys come in a fixed order and paths are written as plain strings that start with the home
  // path. This lets the whole compact text be compared at once.
  EXPECT_EQ(json::to_compact(*written),
            R"({"scope":"user","projectDir":null,"mcp":true,)"
            R"("responsePolicy":{"read_only":true,"network_access":false},)"
            R"("configPath":")" +
                h + R"(/.local/share/tessarin/config.toml","installed":[")" + h +
                R"(/.local/share/tessarin/config.toml",")" + h +
                R"(/.agents/skills/tessarin/SKILL.md",")" + h +
                R"(/.claude/skills/tessarin/SKILL.md",")" + h + R"(/.codex/config.toml",")" + h +
                R"(/.claude.json",")" + h + R"(/.claude/settings.json"],"notes":[")" +
                std::string(setup::install::kDaemonNote) + R"(",")" +
                std::string(setup::install::kMcpNote) + R"("]})");
}

TEST_F(Install, AgainWritesTheSameButLeavesTheRecordedSettingAlone) {
  install({.mcp = true, .skills = true});
  // The settings file is changed after the first install. This shows the second install leaves it
  // untouched and does not report it.
  write_file(home() / ".claude/settings.json", R"({"theme": "dark"})");
  const InstallReport again = install({.mcp = true, .skills = true});
  std::vector<fs::path> expected = user_files();
  // Dropping the last entry, the settings file, leaves the five files that a reinstall rewrites.
  expected.pop_back();
  EXPECT_EQ(again.installed, expected);
  EXPECT_EQ(read_file(home() / ".claude/settings.json"), R"({"theme": "dark"})");
}

TEST_F(Install, WithoutMcpOrSkillsOnlyThePolicy) {
  const InstallReport report = install({.network_access = true});
  EXPECT_EQ(report.installed, std::vector<fs::path>{config()});
  EXPECT_EQ(report.notes, std::vector<std::string>{std::string(setup::install::kDaemonNote)});
  // No agent file or directory was created, only the policy's own path.
  EXPECT_EQ(test::snapshot_tree(home()).size(), 4u);  // .local, share, tessarin, config.toml
}

TEST_F(Install, ProjectScopeWritesIntoTheCanonicalProjectAndRecordsIt) {
  const test::TempDir dir;
  fs::create_directory(dir.path() / "real");
  // Installing through a symbolic link must resolve to the real directory, both in the report and
  // in the recorded project paths.
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const InstallReport report = install(
      {.project_dir = dir.path() / "link", .scope = Scope::Project, .mcp = true, .skills = true});
  const fs::path project = dir.path() / "real";
  EXPECT_EQ(report.project_dir, project);
  // Project scope writes .mcp.json instead of .claude.json. The policy still goes to the config
  // file in the home.
  EXPECT_EQ(report.installed,
            (std::vector<fs::path>{config(), project / ".agents/skills/tessarin/SKILL.md",
                                   project / ".claude/skills/tessarin/SKILL.md",
                                   project / ".codex/config.toml", project / ".mcp.json"}));
  // A project install creates none of the kClaude user files in the home.
  EXPECT_FALSE(fs::exists(home() / ".claude"));
  EXPECT_FALSE(fs::exists(home() / ".claude.json"));
  EXPECT_EQ(paths::installed_project_paths_from_home(home()).value_or(std::vector<fs::path>{}),
            std::vector<fs::path>{project});
  EXPECT_EQ(paths::claude_pings_accepted_from_home(home()).value_or(true), false);

  const Result<json::Value> written = setup::install::to_json(report);
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ((*written)["scope"], "project");
  EXPECT_EQ((*written)["projectDir"], project.string());
}

TEST_F(Install, StopsAtTheFirstFailureKeepingWhatWasWritten) {
  // A top-level array makes the kClaude JSON step fail after the policy, both skills and the
  // kCodex entry are already written. Those files are kept.
  write_file(home() / ".claude.json", "[1]");
  const Result<InstallReport> report = setup::install::install({.mcp = true, .skills = true});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().chain(), "Claude MCP setup expected " +
                                        display(home() / ".claude.json") +
                                        " to contain a JSON object.");
  EXPECT_TRUE(fs::exists(config()));
  EXPECT_TRUE(fs::exists(home() / ".claude/skills/tessarin/SKILL.md"));
  EXPECT_TRUE(setup::mcp_config::inspect(kCodex, home() / ".codex/config.toml").installed);
  EXPECT_EQ(read_file(home() / ".claude.json"), "[1]");
  // The setting comes last, so a failed install has not accepted anything.
  EXPECT_FALSE(fs::exists(home() / ".claude/settings.json"));
}

TEST_F(Install, UnreadableClaudeSettingsStopBeforeAnyAgentFile) {
  // The settings file is checked first. Because it is not an object, install stops before creating
  // the kCodex directory or .claude.json.
  write_file(home() / ".claude/settings.json", "[]");
  const Result<InstallReport> report = setup::install::install({.mcp = true});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().chain(), "Claude settings " + display(home() / ".claude/settings.json") +
                                        " are not a JSON object.");
  EXPECT_FALSE(fs::exists(home() / ".codex"));
  EXPECT_FALSE(fs::exists(home() / ".claude.json"));
}

TEST_F(Install, EntriesRunTheRecordedTool) {
  // A recorded tool path takes precedence over the bare word, and both agents' entries must carry
  // it unchanged.
  const fs::path tool = home() / "opt/tessarin";
  ASSERT_TRUE(paths::record_cli_path(tool));
  install({.mcp = true});
  const Result<json::Value> claude = json::parse_strict(read_file(home() / ".claude.json"));
  ASSERT_TRUE(claude);
  EXPECT_EQ((*claude)["mcpServers"]["tessarin"]["command"], tool.string());
  EXPECT_NE(read_file(home() / ".codex/config.toml").find(tool.string()), std::string::npos);
}

TEST(InstallReportJson, RefusesAPathThatIsNotUtf8) {
  InstallReport report;
  report.config_path = "/home/user/.local/share/tessarin/config.toml";
  // The raw 0xff byte makes the path invalid UTF-8, so to_json returns an error instead of writing
  // JSON.
  report.installed = {"/home/user/\xff/SKILL.md"};
  const Result<json::Value> written = setup::install::to_json(report);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().chain(),
            "path /home/user/\xEF\xBF\xBD/SKILL.md contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace tessarin
