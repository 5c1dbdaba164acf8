#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "paths/installation_record.hpp"
#include "runtime/process.hpp"
#include "support/env_guard.hpp"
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
  fs::path default_path() const { return home_.path() / ".local/bin/tessarin"; }
  fs::path recorded_path() const { return home_.path() / "tools/tessarin"; }
  fs::path on_path() const { return path_dir_.path() / "tessarin"; }

  test::TempHome home_;
  test::TempDir path_dir_;
  test::EnvGuard path_{"PATH", path_dir_.path().string()};
};

TEST_F(CliRemovalPlan, DeletesTheFirstExistingOfRecordedAndDefaultAndKeepsOtherCopies) {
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
      fs::create_symlink(home_.path() / "gone", default_path());
    }

    const Result<CliRemoval> plan = CliRemoval::prepare();
    ASSERT_TRUE(plan) << plan.error().chain();
    EXPECT_EQ(plan->target, c.target) << c.layout;
    EXPECT_EQ(plan->others, c.others) << c.layout;
  }
}

TEST_F(CliRemovalPlan, AnUnreadableRecordFailsThePlan) {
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
  fs::create_symlink("versions/0.14.0", root / "current");
  test::write_fake_executable(dir.path() / "build/tessarin-desktop", "exit 0");
  test::write_fake_executable(dir.path() / "tessarin-desktop-old/versions/1/tessarin-desktop",
                              "exit 0");
  test::write_fake_executable(root / "tessarin-desktop", "exit 0");
  // A versions folder that leads elsewhere is not the install's own.
  const fs::path linked_root = dir.path() / "linked";
  fs::create_directories(linked_root);
  fs::create_symlink(root / "versions", linked_root / "versions");

  const fs::path real_root = fs::canonical(root);
  const std::pair<fs::path, std::optional<fs::path>> cases[] = {
      {executable, real_root},
      {root / "current/bin/tessarin-desktop", real_root},
      {dir.path() / "build/tessarin-desktop", std::nullopt},
      {dir.path() / "tessarin-desktop-old/versions/1/tessarin-desktop", std::nullopt},
      {root / "tessarin-desktop", std::nullopt},
      {root / "versions", std::nullopt},
  };
  for (const auto& [running, bundle] : cases)
    EXPECT_EQ(DesktopRemoval::locate(running, root).bundle, bundle) << running;
  EXPECT_EQ(
      DesktopRemoval::locate(linked_root / "versions/0.14.0/bin/tessarin-desktop", linked_root)
          .bundle,
      std::nullopt);
}

TEST(DesktopRemovalPlan, TheTestsRunFromABuildTreeSoNothingIsPlanned) {
  const test::TempDir dir;
  const Result<DesktopRemoval> plan = DesktopRemoval::prepare(dir.path());
  ASSERT_TRUE(plan) << plan.error().chain();
  EXPECT_EQ(plan->bundle, std::nullopt);
  EXPECT_TRUE(DesktopRemoval{}.schedule(::getpid()));
}

TEST(DesktopRemovalPlan, TheInstallGoesOnlyAfterTheApplicationHasEnded) {
  const test::TempDir dir;
  const fs::path root = dir.path() / "install root";
  test::write_file(root / "versions/1/tessarin-desktop", "x");
  runtime::process::Command sleeper("/bin/sleep");
  sleeper.arguments = {"30"};
  Result<runtime::process::Child> application = runtime::process::spawn(sleeper);
  ASSERT_TRUE(application) << application.error().chain();

  ASSERT_TRUE(DesktopRemoval{root}.schedule(application->pid()));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fs::exists(root));

  ASSERT_TRUE(application->kill());
  ASSERT_TRUE(application->wait());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (fs::exists(root) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(dir.path()));
}

}  // namespace
}  // namespace tessarin::desktop::uninstall
