/*
 * Tests setup::uninstall against real installs made by setup::install in a temporary home.
 * Snapshots of the home tree taken before and after show what changed. User scope must take out
 * only what install added, list removed and preserved paths, and keep the state directory unless
 * asked. It also cleans every recorded project, turning a project that fails into a warning.
 * Project scope cleans one project and drops it from the installation record. An unparseable
 * configuration aborts the whole uninstall before any change. Links on the way to an owned path
 * stop removal there, while links inside an owned tree are removed without touching their targets.
 * remove_owned_path reports removed, absent or an error.
 */
#include <gtest/gtest.h>

#include "paths/installation_record.hpp"
#include "setup/install.hpp"
#include "setup/uninstall.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "text.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using setup::install::InstallOptions;
using setup::layout::Scope;
using setup::uninstall::UninstallOptions;
using setup::uninstall::UninstallReport;
using test::read_file;
using test::snapshot_tree;
using test::write_file;

using Tree = std::map<std::string, std::string>;

// What `after` has that `before` lacks or holds differently, and what it lost.
struct TreeChange {
  // Paths that are new in the later tree or whose content differs, mapped to their later content.
  Tree added;
  // Paths of the earlier tree that the later one no longer has, in the earlier map's sorted order.
  std::vector<std::string> lost;
};

// A path in both trees with equal content appears in neither result. For example, before {a:1,
// b:2} and after {a:1, b:3, c:4} give added {b:3, c:4} and lost empty.
TreeChange change_between(const Tree& before, const Tree& after) {
  TreeChange change;
  for (const auto& [path, content] : after) {
    const auto old = before.find(path);
    if (old == before.end() || old->second != content) change.added[path] = content;
  }
  for (const auto& [path, content] : before)
    if (!after.contains(path)) change.lost.push_back(path);
  return change;
}

class Uninstall : public ::testing::Test {
 protected:
  const fs::path& home() const { return home_.path(); }
  fs::path state_dir() const { return home() / ".local/share/tessarin"; }

  // An ASSERT inside this static helper ends only the helper, so the test keeps running after a
  // failed install.
  static void install(const InstallOptions& options) {
    const Result<setup::install::InstallReport> report = setup::install::install(options);
    ASSERT_TRUE(report) << report.error().chain();
  }
  static void install_project(const fs::path& project) {
    // Project scope with both the MCP entries and the skills.
    // ProjectScopeCleansTheProjectAndForgetsIt shows this install also records the project in the
    // installation record.
    install({.project_dir = project, .scope = Scope::Project, .mcp = true, .skills = true});
  }

  // A failed uninstall is recorded as a test failure and an empty report is returned, so the
  // expectations on it fail instead of reading a failed Result.
  static UninstallReport uninstall(const UninstallOptions& options) {
    Result<UninstallReport> report = setup::uninstall::uninstall(options);
    EXPECT_TRUE(report) << report.error().chain();
    return report ? std::move(*report) : UninstallReport{};
  }

  std::vector<fs::path> recorded_projects() const {
    // An unreadable or missing record reads as no recorded projects.
    return paths::installed_project_paths_from_home(home()).value_or(std::vector<fs::path>{});
  }

 private:
  test::TempHome home_;
};

TEST_F(Uninstall, UserScopeTakesOutExactlyWhatTheInstallAdded) {
  // The user's own content, in the forms the agent tools and our writers leave it.
  write_file(home() / ".codex/config.toml",
             "# mine\nmodel = \"o3\"\n\n[mcp_servers.other]\n"
             "command = \"other\"\n");
  write_file(home() / ".claude.json",
             "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"other\": {\n"
             "      \"command\": \"other\"\n    }\n  }\n}\n");
  write_file(home() / ".claude/skills/other/SKILL.md", "another skill");
  const Tree before = snapshot_tree(home());

  // Only mcp and skills are set, so this runs at the default user scope.
  install({.mcp = true, .skills = true});
  const UninstallReport report = uninstall({});
  EXPECT_EQ(report.scope, Scope::User);
  // The Codex config and .claude.json held the user's content, so only our entries left them and
  // they appear under preserved. Only the two skill directories were removed whole.
  EXPECT_EQ(report.removed, (std::vector<fs::path>{home() / ".agents/skills/tessarin",
                                                   home() / ".claude/skills/tessarin"}));
  // settings.json did not exist before install, yet it is preserved rather than removed.
  EXPECT_EQ(report.preserved,
            (std::vector<fs::path>{home() / ".claude/settings.json", home() / ".codex/config.toml",
                                   home() / ".claude.json"}));
  EXPECT_EQ(report.warnings, std::vector<std::string>{});

  // Left behind: the state directory (not asked for), the emptied settings file and the
  // directories that held the skill directories.
  const TreeChange change = change_between(before, snapshot_tree(home()));
  EXPECT_EQ(change.lost, std::vector<std::string>{});
  std::vector<std::string> added;
  for (const auto& [path, content] : change.added) added.push_back(path);
  // Directory paths such as .agents and .local appear as keys, so snapshot_tree records
  // directories as well as files.
  EXPECT_EQ(added, (std::vector<std::string>{".agents", ".agents/skills", ".claude/settings.json",
                                             ".local", ".local/share", ".local/share/tessarin",
                                             ".local/share/tessarin/config.toml",
                                             ".local/share/tessarin/installation.toml"}));
  // The settings file left behind holds an empty JSON object.
  EXPECT_EQ(read_file(home() / ".claude/settings.json"), "{}\n");
}

TEST_F(Uninstall, UserScopeWithTheStateDirectoryLeavesNoTraceOfIt) {
  install({.mcp = true, .skills = true});
  const UninstallReport report = uninstall({.remove_state_dir = true});
  // With no user content, the Codex config and .claude.json hold only our entries and are removed
  // whole. The state directory comes last in removed, and settings.json is still only preserved.
  EXPECT_EQ(report.removed,
            (std::vector<fs::path>{home() / ".codex/config.toml", home() / ".claude.json",
                                   home() / ".agents/skills/tessarin",
                                   home() / ".claude/skills/tessarin", state_dir()}));
  EXPECT_EQ(report.preserved, std::vector<fs::path>{home() / ".claude/settings.json"});
  EXPECT_FALSE(fs::exists(state_dir()));
  EXPECT_FALSE(fs::exists(home() / ".codex/config.toml"));

  const Result<json::Value> written = setup::uninstall::to_json(report);
  ASSERT_TRUE(written) << written.error().chain();
  const std::string h = home().string();
  // Scope serializes as the lowercase string "user", and each array keeps the report's order.
  EXPECT_EQ(json::to_compact(*written),
            R"({"scope":"user","removed":[")" + h + R"(/.codex/config.toml",")" + h +
                R"(/.claude.json",")" + h + R"(/.agents/skills/tessarin",")" + h +
                R"(/.claude/skills/tessarin",")" + h + R"(/.local/share/tessarin"],)" +
                R"("preserved":[")" + h + R"(/.claude/settings.json"],"warnings":[]})");
}

TEST_F(Uninstall, ProjectScopeCleansTheProjectAndForgetsIt) {
  const test::TempDir project;
  // A user-scope install with MCP entries comes first, so the home holds entries that a
  // project-scope uninstall must leave alone.
  install({.mcp = true});
  install_project(project.path());
  const Tree home_before = snapshot_tree(home());
  const UninstallReport report =
      uninstall({.project_dir = project.path(), .scope = Scope::Project});
  EXPECT_EQ(report.scope, Scope::Project);
  EXPECT_EQ(report.removed, (std::vector<fs::path>{project.path() / ".codex/config.toml",
                                                   project.path() / ".mcp.json",
                                                   project.path() / ".agents/skills/tessarin",
                                                   project.path() / ".claude/skills/tessarin"}));
  EXPECT_EQ(report.preserved, std::vector<fs::path>{});
  // The cleaned project is dropped from the installation record.
  EXPECT_EQ(recorded_projects(), std::vector<fs::path>{});
  // Only the record changed at home; the user-scope entries and the setting stay.
  EXPECT_EQ(change_between(home_before, snapshot_tree(home())).added,
            (Tree{{".local/share/tessarin/installation.toml",
                   read_file(state_dir() / "installation.toml")}}));
}

TEST_F(Uninstall, ProjectScopeRemovingTheStateDirectoryDoesNotBringItBack) {
  const test::TempDir project;
  install_project(project.path());
  const UninstallReport report =
      uninstall({.project_dir = project.path(), .scope = Scope::Project, .remove_state_dir = true});
  // The record lives in the state directory, so forgetting the project after removing that
  // directory must not create it again.
  EXPECT_EQ(report.removed.back(), state_dir());
  EXPECT_FALSE(fs::exists(state_dir()));
  EXPECT_FALSE(fs::exists(home() / ".local/share/tessarin"));
}

TEST_F(Uninstall, RecordedProjectsAreCleanedAndOneThatFailsIsAWarning) {
  const test::TempDir projects;
  const fs::path broken = projects.path() / "a-broken";
  const fs::path clean = projects.path() / "b-clean";
  const fs::path deleted = projects.path() / "c-deleted";
  for (const fs::path& project : {broken, clean, deleted}) {
    fs::create_directory(project);
    install_project(project);
  }
  install({.mcp = true});
  // The broken project's .mcp.json becomes unparseable. The deleted project's directory vanishes
  // altogether, yet it adds neither a warning nor a removed path.
  write_file(broken / ".mcp.json", "{");
  fs::remove_all(deleted);

  // User scope removes the home entries first, then those of each recorded project; only the
  // broken project yields a warning.
  const UninstallReport report = uninstall({});
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_TRUE(report.warnings[0].starts_with(
      "Could not remove tessarin setup from recorded project " + display(broken) +
      ": Uninstall could not parse Claude JSON configuration " + display(broken / ".mcp.json") +
      ".: "))
      << report.warnings[0];
  // The home skill directories are absent here because the user-scope install set only mcp.
  EXPECT_EQ(report.removed,
            (std::vector<fs::path>{home() / ".codex/config.toml", home() / ".claude.json",
                                   clean / ".codex/config.toml", clean / ".mcp.json",
                                   clean / ".agents/skills/tessarin",
                                   clean / ".claude/skills/tessarin"}));
  // Nothing of the broken project was touched, its Codex entry included.
  EXPECT_TRUE(fs::exists(broken / ".codex/config.toml"));
  EXPECT_TRUE(fs::exists(broken / ".claude/skills/tessarin/SKILL.md"));
}

TEST_F(Uninstall, AFileThatCannotBeParsedStopsItBeforeAnyChange) {
  install({.mcp = true, .skills = true});
  // A JSON array is valid JSON but not an object. The whole uninstall fails, state directory
  // removal included, so every file is checked before anything is changed.
  write_file(home() / ".claude.json", "[]");
  const Tree before = snapshot_tree(home());
  const Result<UninstallReport> report = setup::uninstall::uninstall({.remove_state_dir = true});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().chain(), "Uninstall expected " + display(home() / ".claude.json") +
                                        " to contain a JSON object.");
  EXPECT_EQ(snapshot_tree(home()), before);
}

// Links into a tree that is not ours, planted where the removal walks.
class UninstallLinks : public Uninstall {
 protected:
  // Runs after the fixture is constructed, so outside_ exists. It fills three trees shaped like
  // skill directories, which a removal that followed a link would delete.
  void SetUp() override {
    write_file(outside() / "tessarin/SKILL.md", "not ours");
    write_file(outside() / "skills/tessarin/SKILL.md", "not ours");
    write_file(outside() / "claude/skills/tessarin/SKILL.md", "not ours");
  }
  fs::path outside() const { return outside_.path(); }

 private:
  test::TempDir outside_;
};

TEST_F(UninstallLinks, NeverDeleteAnythingBehindALinkOnTheWay) {
  const test::TempDir project;
  const Tree outside_before = snapshot_tree(outside());
  fs::create_directories(project.path() / ".agents");
  // Each link replaces an ancestor of an owned skill path: two in the project, one in the home.
  // The project is recorded so the user-scope uninstall walks it too.
  fs::create_directory_symlink(outside() / "skills", project.path() / ".agents/skills");
  fs::create_directory_symlink(outside() / "claude", project.path() / ".claude");
  fs::create_directories(home() / ".claude");
  fs::create_directory_symlink(outside() / "skills", home() / ".claude/skills");
  ASSERT_TRUE(paths::record_project_path_from_home(home(), project.path()));

  const UninstallReport report = uninstall({});
  // No removal and no warning: a link on the way leaves the owned path treated as absent, not as
  // an error.
  EXPECT_EQ(report.removed, std::vector<fs::path>{});
  EXPECT_EQ(report.warnings, std::vector<std::string>{});
  EXPECT_EQ(snapshot_tree(outside()), outside_before);
  const UninstallReport project_report =
      uninstall({.project_dir = project.path(), .scope = Scope::Project});
  EXPECT_EQ(project_report.removed, std::vector<fs::path>{});
  EXPECT_EQ(snapshot_tree(outside()), outside_before);
}

TEST_F(UninstallLinks, ALinkInTheOwnedTreeIsRemovedAndItsTargetStays) {
  const Tree outside_before = snapshot_tree(outside());
  fs::create_directories(home() / ".agents/skills");
  // Here the owned path itself is a link; removing it must take only the link.
  fs::create_directory_symlink(outside() / "tessarin", home() / ".agents/skills/tessarin");
  write_file(home() / ".claude/skills/tessarin/SKILL.md", "ours");
  // A directory link and a file link inside an owned directory go with it, and their targets must
  // stay.
  fs::create_directory_symlink(outside() / "skills", home() / ".claude/skills/tessarin/dir");
  fs::create_symlink(outside() / "tessarin/SKILL.md", home() / ".claude/skills/tessarin/file");

  const UninstallReport report = uninstall({});
  EXPECT_EQ(report.removed, (std::vector<fs::path>{home() / ".agents/skills/tessarin",
                                                   home() / ".claude/skills/tessarin"}));
  // symlink_status inspects the link itself, because exists on a link would follow it to the
  // target, which still exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home() / ".agents/skills/tessarin")));
  EXPECT_FALSE(fs::exists(home() / ".claude/skills/tessarin"));
  EXPECT_EQ(snapshot_tree(outside()), outside_before);
}

TEST_F(Uninstall, RemoveOwnedPathTellsWhatItFound) {
  const fs::path base = home();
  struct Row {
    std::string relative;
    std::string outcome;
  };
  write_file(base / "file", "x");
  write_file(base / "dir/deep/er/file", "x");
  // Rows run in order, so the second "dir" finds the directory already gone and reports absent. A
  // path under a missing parent is also absent, not an error.
  const Row rows[] = {
      {"missing", "absent"}, {"missing/below", "absent"}, {"file", "removed"},
      {"dir", "removed"},    {"dir", "absent"},
  };
  for (const Row& row : rows) {
    const Result<bool> removed = setup::uninstall::remove_owned_path(base, row.relative);
    // Mapping both outcomes and errors to one string lets a single comparison cover success and
    // failure.
    EXPECT_EQ(removed ? (*removed ? "removed" : "absent") : removed.error().chain(), row.outcome)
        << row.relative;
    // symlink_status also catches a dangling link left behind, which plain exists would miss.
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / row.relative))) << row.relative;
  }

  write_file(base / "blocked", "a file where a directory should be");
  // A regular file as the parent makes inspecting the child fail with ENOTDIR; the call reports an
  // error and leaves the file in place.
  const Result<bool> blocked = setup::uninstall::remove_owned_path(base, "blocked/tessarin");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().chain(), "Uninstall failed to inspect " +
                                         display(base / "blocked/tessarin") +
                                         ".: Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(base / "blocked"));
}

}  // namespace
}  // namespace tessarin
