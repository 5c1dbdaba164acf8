#include <gtest/gtest.h>

#include "shell/per_user_install.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop {
namespace {

namespace fs = std::filesystem;
namespace per_user_install = shell::per_user_install;

TEST(PerUserInstall, AVersionBinaryUnderTheRootIsStartedThroughCurrent) {
  test::TempDir dir;
  const fs::path root = dir.path() / "tessarin-desktop";
  const fs::path version_dir = root / "versions/0.14.0";
  test::write_file(version_dir / "bin/tessarin-desktop", "", 0755);
  fs::create_directory_symlink("versions/0.14.0", root / "current");

  const auto location = per_user_install::locate(version_dir / "bin/tessarin-desktop");

  ASSERT_TRUE(location.has_value());
  EXPECT_EQ(location->root, root);
  EXPECT_EQ(location->version_dir, version_dir);
  EXPECT_EQ(location->stable_executable, root / "current/bin/tessarin-desktop");
}

TEST(PerUserInstall, OtherPlacesAreNotAPerUserInstall) {
  test::TempDir dir;
  test::write_file(dir.path() / "a/versions/0.14.0/bin/tessarin-desktop", "", 0755);
  fs::create_directories(dir.path() / "b/current");  // a folder, not the link
  test::write_file(dir.path() / "b/versions/0.14.0/bin/tessarin-desktop", "", 0755);
  fs::create_directories(dir.path() / "c");
  fs::create_directory_symlink("versions/0.14.0", dir.path() / "c/current");
  struct Case {
    const char* what;
    fs::path executable;
  };
  const Case cases[] = {
      {"no current link", dir.path() / "a/versions/0.14.0/bin/tessarin-desktop"},
      {"current is a folder", dir.path() / "b/versions/0.14.0/bin/tessarin-desktop"},
      {"a build tree", dir.path() / "c/build/apps/desktop/tessarin-desktop"},
      {"another binary", dir.path() / "c/versions/0.14.0/bin/tessarin"},
      {"a system package", "/usr/bin/tessarin-desktop"},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(per_user_install::locate(c.executable).has_value()) << c.what;
}

}  // namespace
}  // namespace tessarin::desktop
