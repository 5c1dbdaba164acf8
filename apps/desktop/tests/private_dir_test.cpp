#include <gtest/gtest.h>

#include "shell/private_dir.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop {
namespace {

namespace fs = std::filesystem;

TEST(PrivateDir, IsMadeInTheRuntimeDirectoryForTheUserAloneAndRemovedWhenDropped) {
  test::TempDir runtime;
  test::EnvGuard guard("XDG_RUNTIME_DIR", runtime.path().string());
  fs::path made;
  {
    Result<shell::PrivateDir> dir = shell::PrivateDir::create("tessarin-tray");
    ASSERT_TRUE(dir) << dir.error().chain();
    made = dir->path();
    EXPECT_EQ(made.parent_path(), runtime.path());
    EXPECT_TRUE(made.filename().string().starts_with("tessarin-tray-"));
    EXPECT_EQ(test::file_mode(made) & 0777, 0700u);
    test::write_file(made / "frame.png", "png");

    shell::PrivateDir moved = std::move(*dir);
    EXPECT_EQ(moved.path(), made);
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST(PrivateDir, AFileWhereTheRuntimeDirectoryBelongsFails) {
  test::TempDir dir;
  test::write_file(dir.path() / "runtime", "");
  test::EnvGuard guard("XDG_RUNTIME_DIR", (dir.path() / "runtime").string());
  EXPECT_FALSE(shell::PrivateDir::create("tessarin-tray"));
}

}  // namespace
}  // namespace tessarin::desktop
