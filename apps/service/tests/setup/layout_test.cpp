/*
 * Tests resolve_project_dir and the JSON names of Scope. An existing directory is canonicalised
 * through symbolic links and dot segments, and a missing absolute one is returned unchanged. A
 * missing relative one, or a working directory that has been deleted, fails with the OS error in
 * the chain. Tests that change the working directory hold a CurrentDirGuard, so later tests run in
 * the directory they started in.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "setup/layout.hpp"
#include "support/temp_home.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using setup::layout::resolve_project_dir;

// Restores the working directory, which the resolution reads when given no directory.
class CurrentDirGuard {
 public:
  // Captures the working directory at construction. Copying is deleted so only one guard sets it
  // back in its destructor.
  CurrentDirGuard() : previous_(fs::current_path()) {}
  CurrentDirGuard(const CurrentDirGuard&) = delete;
  CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;
  ~CurrentDirGuard() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(Scope, IsWrittenAndReadByItsName) {
  EXPECT_EQ(json::write(setup::layout::Scope::Project), "project");
  EXPECT_EQ(*json::read<setup::layout::Scope>("user"), setup::layout::Scope::User);
}

TEST(ResolveProjectDir, CanonicalisesAnExistingDirectory) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "real/sub");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  // dir.path() is canonicalised too, so the expected path stays right even if the temporary
  // directory itself sits behind a link.
  const fs::path canonical = fs::canonical(dir.path()) / "real/sub";
  EXPECT_EQ(*resolve_project_dir(dir.path() / "link/./sub/../sub"), canonical);

  CurrentDirGuard guard;
  fs::current_path(dir.path() / "link/sub");
  // Both no directory and "." resolve the working directory, so they give the same canonical path
  // as the explicit one.
  EXPECT_EQ(*resolve_project_dir(std::nullopt), canonical);
  EXPECT_EQ(*resolve_project_dir(fs::path(".")), canonical);
}

TEST(ResolveProjectDir, TakesAMissingAbsoluteDirectoryAsItIs) {
  test::TempDir dir;
  const fs::path missing = dir.path() / "not/yet/../there";
  // The ".." segment is kept, so a missing directory is not normalised.
  EXPECT_EQ(*resolve_project_dir(missing), missing);
}

TEST(ResolveProjectDir, RefusesAMissingRelativeDirectory) {
  test::TempDir dir;
  CurrentDirGuard guard;
  fs::current_path(dir.path());
  const Result<fs::path> result = resolve_project_dir(fs::path("missing/dir"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            "Failed to resolve project directory missing/dir.: No such file or directory (os "
            "error 2)");
}

TEST(ResolveProjectDir, FailsWhenTheCurrentDirectoryIsGone) {
  test::TempDir dir;
  CurrentDirGuard guard;
  fs::create_directory(dir.path() / "gone");
  fs::current_path(dir.path() / "gone");
  // The working directory is deleted while still current, so resolving it must fail.
  fs::remove(dir.path() / "gone");
  const Result<fs::path> result = resolve_project_dir(std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            "Failed to resolve the current directory for project scope.: No such file or "
            "directory (os error 2)");
}

}  // namespace
}  // namespace tessarin
