/*
 * Tests the installer's destination lock and the removal of the CLI binary. lock_destination holds
 * .tessarin-install.lock beside the destination: a second caller blocks until the first
 * Installation is destroyed, and the lock file stays on disk afterwards. replace moves a staged
 * file over the destination. remove_binary deletes only a file or link named exactly tessarin and
 * reports removal, absence, refusal or the OS error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "installation.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "text.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using test::file_mode;
using test::read_file;
using test::write_file;

// "removed", "absent" or the error chain.
std::string removal(const fs::path& path) {
  // The three outcomes are turned into strings so each case compares with one EXPECT_EQ.
  const Result<bool> removed = installation::remove_binary(path);
  if (!removed) return removed.error().chain();
  return *removed ? "removed" : "absent";
}

TEST(InstallLock, IsSharedByEveryInstallerAndWaitsForTheHolder) {
  const test::TempDir dir;
  // The lock file's mode is checked under a fixed umask of 022, so the expected 0644 does not
  // depend on the caller's umask.
  const test::UmaskGuard umask(022);
  const fs::path destination = dir.path() / "tessarin";
  Result<installation::Installation> first = installation::lock_destination(destination);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(file_mode(dir.path() / ".tessarin-install.lock"), 0644u);

  std::atomic<bool> second_held = false;
  std::jthread second([&] {
    const Result<installation::Installation> lock = installation::lock_destination(destination);
    EXPECT_TRUE(lock);
    second_held = true;
  });
  // The 200 ms pause gives the second thread time to reach the lock; had it not blocked, it would
  // already have set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_held);
  // Assigning an error destroys the held Installation and releases the lock, which lets the second
  // thread finish before join returns.
  first = Error::other("released");
  second.join();
  EXPECT_TRUE(second_held);
  EXPECT_TRUE(fs::exists(dir.path() / ".tessarin-install.lock"));
}

TEST(InstallLock, ReplaceMovesTheStagedFileOverTheTool) {
  const test::TempDir dir;
  const fs::path destination = dir.path() / "tessarin";
  write_file(destination, "old", 0700);
  write_file(dir.path() / "staged", "new", 0755);
  const Result<installation::Installation> lock = installation::lock_destination(destination);
  ASSERT_TRUE(lock) << lock.error().chain();
  ASSERT_TRUE(lock->replace(dir.path() / "staged"));
  EXPECT_EQ(read_file(destination), "new");
  // The destination takes the staged file's mode (0755), not its own earlier 0700, and the staged
  // name is gone afterwards.
  EXPECT_EQ(file_mode(destination), 0755u);
  EXPECT_FALSE(fs::exists(dir.path() / "staged"));

  // With the staged file gone, replace fails with the OS error and the destination keeps its
  // content.
  const Result<void> missing = lock->replace(dir.path() / "staged");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "Could not replace CLI executable " + display(destination) +
                                         ".: No such file or directory (os error 2)");
  EXPECT_EQ(read_file(destination), "new");
}

TEST(RemoveBinary, DeletesOnlyAToolCalledTessarin) {
  const test::TempDir dir;
  const fs::path tool = dir.path() / "tessarin";
  write_file(tool, "tool", 0755);
  EXPECT_EQ(removal(tool), "removed");
  EXPECT_FALSE(fs::exists(tool));
  EXPECT_EQ(removal(tool), "absent");

  for (const fs::path& other :
       {dir.path() / "tessarin-old", dir.path() / "tessarin" / "..", dir.path() / "Tessarin"}) {
    write_file(dir.path() / "tessarin-old", "other tool", 0755);
    EXPECT_EQ(removal(other), "Refusing to remove unexpected executable " + display(other) + ".");
  }
  EXPECT_TRUE(fs::exists(dir.path() / "tessarin-old"));
}

TEST(RemoveBinary, DeletesALinkAndNeverItsTarget) {
  const test::TempDir dir;
  write_file(dir.path() / "real", "tool", 0755);
  // A link named tessarin is removed itself, while its target keeps its content.
  fs::create_symlink(dir.path() / "real", dir.path() / "tessarin");
  EXPECT_EQ(removal(dir.path() / "tessarin"), "removed");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "tessarin"));
  EXPECT_EQ(read_file(dir.path() / "real"), "tool");

  // A directory named tessarin passes the name check but fails removal with the OS is-a-directory
  // error.
  fs::create_directory(dir.path() / "tessarin");
  EXPECT_EQ(removal(dir.path() / "tessarin"), "Could not remove CLI binary " +
                                                  display(dir.path() / "tessarin") +
                                                  ".: Is a directory (os error 21)");
}

}  // namespace
}  // namespace tessarin
