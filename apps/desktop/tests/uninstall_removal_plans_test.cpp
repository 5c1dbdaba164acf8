/*
 * Tests the uninstall plans. CliRemoval::prepare picks the command-line binary to delete from the
 * installation record and the default location, and lists other copies. DesktopRemoval::locate
 * finds the desktop install's root and launcher from the running executable. schedule removes them
 * once a given process has ended. Homes, PATH folders and install trees are built in temporary
 * folders. The scheduled removal completes asynchronously, so results are awaited with
 * test::eventually.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "paths/installation_record.hpp"
#include "runtime/process.hpp"
#include "support/env_guard.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "uninstall/removal_plans.hpp"

namespace tessarin::desktop::uninstall {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Paths = std::vector<fs::path>;

class CliRemovalPlan : public testing::Test {
 protected:
  // The default location is under the home's .local/bin. The recorded location is under tools, and
  // the case records it. on_path is in the only folder on PATH.
  fs::path default_path() const { return home_.path() / ".local/bin/tessarin"; }
  fs::path recorded_path() const { return home_.path() / "tools/tessarin"; }
  fs::path on_path() const { return path_dir_.path() / "tessarin"; }

  test::TempHome home_;
  test::TempDir path_dir_;
  // PATH holds only one temporary folder, so the only copy prepare can find there is one a case
  // writes.
  test::EnvGuard path_{"PATH", path_dir_.path().string()};
};

TEST_F(CliRemovalPlan, DeletesTheFirstExistingOfRecordedAndDefaultAndKeepsOtherCopies) {
  // Each bit makes the case create one thing. RecordedButMissing writes the record without the
  // file, and DanglingDefault puts a broken link at the default location.
  enum Where {
    Recorded = 1,
    Default = 2,
    OnPath = 4,
    RecordedButMissing = 8,
    DanglingDefault = 16
  };
  struct Case {
    int layout;
    std::optional<fs::path> target;
    Paths others;
  };
  // The recorded binary wins over the default one, and a recorded path with no file falls back to
  // the default. The PATH copy is listed under others only when no target was found.
  const Case cases[] = {
      {Recorded | Default, recorded_path(), {}},
      {RecordedButMissing | Default, default_path(), {}},
      {Default | OnPath, default_path(), {}},
      {OnPath, std::nullopt, {on_path()}},
      {RecordedButMissing | OnPath, std::nullopt, {on_path()}},
      {0, std::nullopt, {}},
      // A dangling link is still ours to delete; nothing runnable is left to keep.
      {DanglingDefault, default_path(), {}},
  };
  for (const Case& c : cases) {
    // Removing .local clears the default binary and also the installation record kept under
    // .local/share, so no case sees files from the one before.
    fs::remove_all(home_.path() / ".local");
    fs::remove_all(home_.path() / "tools");
    fs::remove(on_path());
    if (c.layout & (Recorded | RecordedButMissing)) {
      ASSERT_TRUE(paths::record_cli_path(recorded_path()));
    }
    if (c.layout & Recorded) test::write_fake_executable(recorded_path(), "exit 0");
    if (c.layout & Default) test::write_fake_executable(default_path(), "exit 0");
    if (c.layout & OnPath) test::write_fake_executable(on_path(), "exit 0");
    if (c.layout & DanglingDefault) {
      fs::create_directories(default_path().parent_path());
      // The link points to a path that is never created.
      fs::create_symlink(home_.path() / "gone", default_path());
    }

    const Result<CliRemoval> plan = CliRemoval::prepare();
    ASSERT_TRUE(plan) << plan.error().chain();
    EXPECT_EQ(plan->target, c.target) << c.layout;
    EXPECT_EQ(plan->others, c.others) << c.layout;
  }
}

TEST_F(CliRemovalPlan, AnUnreadableRecordFailsThePlan) {
  // A relative cli_path makes prepare fail with an error naming it, rather than ignoring the
  // record.
  test::write_file(home_.path() / ".local/share/tessarin/installation.toml",
                   "cli_path = \"rel\"\n");
  const Result<CliRemoval> plan = CliRemoval::prepare();
  ASSERT_FALSE(plan);
  EXPECT_NE(plan.error().chain().find("non-absolute CLI path"), std::string::npos)
      << plan.error().chain();
}

TEST(DesktopRemovalPlan, OnlyAnExecutableInsideTheVersionsFolderMarksTheInstall) {
  const test::TempDir dir;
  const fs::path root = dir.path() / "tessarin-desktop";
  const fs::path executable = root / "versions/0.14.0/bin/tessarin-desktop";
  test::write_fake_executable(executable, "exit 0");
  // A relative link inside the root, so the current path resolves into versions/0.14.0.
  fs::create_symlink("versions/0.14.0", root / "current");
  // Decoys: a build-tree binary, a versions folder under another directory, and a binary at the
  // root itself.
  test::write_fake_executable(dir.path() / "build/tessarin-desktop", "exit 0");
  test::write_fake_executable(dir.path() / "tessarin-desktop-old/versions/1/tessarin-desktop",
                              "exit 0");
  test::write_fake_executable(root / "tessarin-desktop", "exit 0");
  // A versions folder that leads elsewhere is not the install's own.
  const fs::path linked_root = dir.path() / "linked";
  fs::create_directories(linked_root);
  // linked_root's versions is a link to the install's real versions folder, and the test expects
  // locate to reject it.
  fs::create_symlink(root / "versions", linked_root / "versions");
  const fs::path no_launcher = dir.path() / "none.desktop";

  // The expected bundle is the canonical root, so locate reports the resolved path.
  const fs::path real_root = fs::canonical(root);
  // Only an executable under the root's versions folder, reached directly or through current,
  // yields the bundle. A look-alike path outside the root, a binary at the root, or the versions
  // folder itself yields none.
  const std::pair<fs::path, std::optional<fs::path>> cases[] = {
      {executable, real_root},
      {root / "current/bin/tessarin-desktop", real_root},
      {dir.path() / "build/tessarin-desktop", std::nullopt},
      {dir.path() / "tessarin-desktop-old/versions/1/tessarin-desktop", std::nullopt},
      {root / "tessarin-desktop", std::nullopt},
      {root / "versions", std::nullopt},
  };
  for (const auto& [running, bundle] : cases)
    EXPECT_EQ(DesktopRemoval::locate(running, root, no_launcher).bundle, bundle) << running;
  EXPECT_EQ(DesktopRemoval::locate(linked_root / "versions/0.14.0/bin/tessarin-desktop",
                                   linked_root, no_launcher)
                .bundle,
            std::nullopt);
}

constexpr std::string_view kLauncherName = "dev.tessarin.desktop.desktop";

// A minimal desktop entry whose Exec is the quoted program path.
void write_launcher(const fs::path& launcher, const fs::path& program) {
  test::write_file(
      launcher, fmt::format("[Desktop Entry]\nType=Application\nExec=\"{}\"\n", program.string()));
}

// An install as `make install` and updates leave it in `root`, an older version and what a
// killed update left included, with its launcher at `launcher`.
void lay_out_install(const fs::path& root, const fs::path& launcher) {
  const fs::path version = root / "versions/0.14.0";
  test::write_fake_executable(version / "bin/tessarin-desktop", "exit 0");
  test::write_file(version / "resources/tessarin", "cli", 0755);
  test::write_file(version / "share/icons/tessarin-desktop.png", "png");
  // Besides the current version, the tree holds an older version, a half-written staging folder, a
  // lock file and a second link, .current-0a1b.
  test::write_file(root / "versions/0.13.0/bin/tessarin-desktop", "old", 0755);
  test::write_file(root / "versions/.staging-0a1b/bin/tessarin-desktop", "half", 0755);
  test::write_file(root / "versions/.install.lock", "");
  fs::create_directory_symlink("versions/0.14.0", root / "current");
  fs::create_directory_symlink("versions/0.14.0", root / ".current-0a1b");
  // The launcher starts the stable current path, as an installed launcher does.
  write_launcher(launcher, root / "current/bin/tessarin-desktop");
}

TEST(DesktopRemovalPlan, TheLauncherIsTakenOnlyWhenItStartsThisInstall) {
  const test::TempDir dir;
  const fs::path root = dir.path() / "root";
  const fs::path launcher = dir.path() / "applications" / kLauncherName;
  lay_out_install(root, launcher);
  fs::create_directory_symlink(root, dir.path() / "root-link");
  const fs::path executable = root / "versions/0.14.0/bin/tessarin-desktop";
  struct Case {
    const char* what;
    std::optional<fs::path> starts;  // none: no launcher file
    bool ours;
  };
  const Case cases[] = {
      {"this install's stable path", root / "current/bin/tessarin-desktop", true},
      {"the same path through a link", dir.path() / "root-link/current/bin/tessarin-desktop", true},
      {"another install", dir.path() / "other/current/bin/tessarin-desktop", false},
      {"a version's own binary", executable, false},
      {"no launcher", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Each case rewrites the launcher, or leaves it absent when `starts` is empty.
    fs::remove(launcher);
    if (c.starts) write_launcher(launcher, *c.starts);
    // The running path is always the version's own binary, so only the launcher's Exec line
    // decides each case.
    const DesktopRemoval plan = DesktopRemoval::locate(executable, root, launcher);
    EXPECT_EQ(plan.launcher, c.ours ? std::optional(launcher) : std::nullopt) << c.what;
  }
}

TEST(DesktopRemovalPlan, TheTestsRunFromABuildTreeSoNothingIsPlanned) {
  const test::TempDir dir;
  // The test binary is not in a versions folder of this root, so no bundle is found.
  const Result<DesktopRemoval> plan = DesktopRemoval::prepare(dir.path());
  ASSERT_TRUE(plan) << plan.error().chain();
  EXPECT_EQ(plan->bundle, std::nullopt);
  // A default-built plan with nothing to remove schedules successfully, even for the test's own
  // pid.
  EXPECT_TRUE(DesktopRemoval{}.schedule(::getpid()));
}

// The process id of a process that has ended.
pid_t ended_process() {
  // /bin/true exits at once, and the wait makes sure it has ended before its pid is returned.
  runtime::process::Command done("/bin/true");
  Result<runtime::process::Child> child = runtime::process::spawn(done);
  EXPECT_TRUE(child) << child.error().chain();
  const pid_t pid = child->pid();
  EXPECT_TRUE(child->wait());
  return pid;
}

TEST(DesktopRemovalPlan, OnlyWhatTheInstallPutThereGoesAndTheRootOnlyWhenEmpty) {
  struct Case {
    const char* what;
    const char* root;                 // below the test's folder
    const char* launcher;             // below the test's folder
    std::vector<const char*> others;  // below the root
  };
  const Case cases[] = {
      {"a prefix shared with other programs (PREFIX=~/.local)",
       "home/.local",
       "home/.local/share/applications/dev.tessarin.desktop.desktop",
       {"bin/other-tool", "share/keyrings/login.keyring", "share/applications/other.desktop",
        "share/icons/hicolor/app.png"}},
      {"a root of its own",
       "home/.local/share/tessarin-desktop",
       "home/.local/share/applications/dev.tessarin.desktop.desktop",
       {}},
      {"a foreign file among the versions",
       "opt",
       "applications/dev.tessarin.desktop.desktop",
       {"versions/notes.txt"}},
  };
  for (const Case& c : cases) {
    const test::TempDir dir;
    const test::TempDir expected;
    const fs::path root = dir.path() / c.root;
    const fs::path launcher = dir.path() / c.launcher;
    lay_out_install(root, launcher);
    // Each foreign file goes both into the root and into `expected`. After removal, a kept root
    // must match `expected` exactly.
    for (const char* other : c.others) {
      test::write_file(root / other, other);
      test::write_file(expected.path() / other, other);
    }
    const DesktopRemoval plan =
        DesktopRemoval::locate(root / "current/bin/tessarin-desktop", root, launcher);
    ASSERT_EQ(plan.launcher, launcher) << c.what;

    // The process has already ended, so the removal need not wait.
    ASSERT_TRUE(DesktopRemoval(plan).schedule(ended_process())) << c.what;

    // The folders go last, each only when empty.
    const bool keeps_root = !c.others.empty();
    // versions survives only in the case that placed a foreign file inside it.
    const bool keeps_versions = fs::exists(expected.path() / "versions");
    EXPECT_TRUE(test::eventually([&] {
      // symlink_status checks the launcher entry itself, so a launcher left behind is seen even if
      // what it names is gone.
      return !fs::exists(fs::symlink_status(launcher)) && fs::exists(root) == keeps_root &&
             fs::exists(root / "versions") == keeps_versions;
    })) << c.what;
    if (keeps_root)
      EXPECT_EQ(test::snapshot_tree(root), test::snapshot_tree(expected.path())) << c.what;
    // The folder above the launcher's folder must survive removal.
    EXPECT_TRUE(fs::exists(launcher.parent_path().parent_path())) << c.what;
  }
}

TEST(DesktopRemovalPlan, TheInstallGoesOnlyAfterTheApplicationHasEnded) {
  const test::TempDir dir;
  // The root's name contains a space, so removal must handle such paths.
  const fs::path root = dir.path() / "install root";
  const fs::path launcher = dir.path() / "applications" / kLauncherName;
  lay_out_install(root, launcher);
  // A sleeping process gives a pid that stays alive until the test kills it.
  runtime::process::Command sleeper("/bin/sleep");
  sleeper.arguments = {"30"};
  Result<runtime::process::Child> application = runtime::process::spawn(sleeper);
  ASSERT_TRUE(application) << application.error().chain();

  ASSERT_TRUE(DesktopRemoval::locate(root / "current/bin/tessarin-desktop", root, launcher)
                  .schedule(application->pid()));
  // With the process still alive after 300 ms, the install and its launcher must be untouched.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fs::exists(root / "current/bin/tessarin-desktop"));
  EXPECT_TRUE(fs::exists(launcher));

  // Killing and reaping the process lets the removal run. The root and the launcher go, and the
  // test's folder stays.
  ASSERT_TRUE(application->kill());
  ASSERT_TRUE(application->wait());
  EXPECT_TRUE(test::eventually([&] { return !fs::exists(root); }));
  EXPECT_FALSE(fs::exists(launcher));
  EXPECT_TRUE(fs::exists(dir.path()));
}

}  // namespace
}  // namespace tessarin::desktop::uninstall
