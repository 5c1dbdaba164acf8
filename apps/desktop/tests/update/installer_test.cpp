/*
 * Tests installer::install, which unpacks a ZIP update package into versions/<version> under an
 * install root and then repoints the relative `current` link at it. zip_of builds archives through
 * libzip with Unix modes in the external attributes, release_package lays out one version's tree
 * with uneven modes, and installed_root makes a root already on 0.14.0. The tests check mode
 * normalisation, replacement of half-written versions, refusal of unsafe entries with the root
 * unchanged, a failed link swap, the sweep of leftovers, waiting on versions/.install.lock and the
 * order of folder flushes seen through the SyncFolder hook.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fd.hpp"
#include "paths.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "update/installer.hpp"

namespace tessarin::desktop::update {
namespace {

namespace fs = std::filesystem;

struct ZipEntry {
  std::string name;
  std::string content;
  mode_t mode;  // type and permissions, as a Unix zip tool records them
};

// A ZIP archive as the packaging makes it: Unix modes in the external attributes.
std::string zip_of(const std::vector<ZipEntry>& entries) {
  // The folder and its archive are deleted on return, after the bytes are read out.
  test::TempDir dir;
  const fs::path path = dir.path() / "package.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const ZipEntry& entry : entries) {
    // With freep 0 libzip neither owns nor copies the buffer, so each entry's content must stay
    // alive until zip_close, which reads the data.
    zip_source_t* source =
        zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index =
        S_ISDIR(entry.mode) ? zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8)
                            : zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // Folders are added without the source, so it is freed here; a file's source is owned by the
    // archive once zip_file_add succeeds.
    if (S_ISDIR(entry.mode)) zip_source_free(source);
    EXPECT_GE(index, 0) << entry.name;
    // Unix zip tools keep st_mode in the top 16 bits of the external attributes: S_IFREG | 0755,
    // octal 0100755, is stored as 0100755 << 16.
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(entry.mode) << 16);
  }
  EXPECT_EQ(zip_close(archive), 0);
  return test::read_file(path);
}

// The marker becomes the executable's content so tests can tell which version `current` reaches;
// the modes 0775, 0744 and 0666 let the test see install store 0755, 0755 and 0644.
std::string release_package(std::string_view version, std::string_view marker) {
  const std::string base = fmt::format("versions/{}/", version);
  return zip_of({
      {"versions/", "", S_IFDIR | 0755},
      {base, "", S_IFDIR | 0755},
      {base + "bin/", "", S_IFDIR | 0755},
      {base + "bin/tessarin-desktop", std::string(marker), S_IFREG | 0775},
      {base + "resources/tessarin", "cli", S_IFREG | 0744},
      {base + "share/icons/tessarin-desktop.png", "png", S_IFREG | 0666},
  });
}

// A root whose current version is 0.14.0.
fs::path installed_root(const test::TempDir& dir) {
  const fs::path root = dir.path() / "tessarin-desktop";
  test::write_file(root / "versions/0.14.0/bin/tessarin-desktop", "0.14.0", 0755);
  // The target is relative to the root, and tests compare read_symlink with such relative strings.
  fs::create_directory_symlink("versions/0.14.0", root / "current");
  return root;
}

TEST(Installer, UnpacksTheVersionAndPointsCurrentAtIt) {
  test::TempDir dir;
  const fs::path root = installed_root(dir);

  const auto installed = installer::install(root, "0.15.0", release_package("0.15.0", "0.15.0"));

  ASSERT_TRUE(installed.has_value()) << installed.error().chain();
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.15.0");
  EXPECT_EQ(test::read_file(root / "current/bin/tessarin-desktop"), "0.15.0");
  // Group and other write bits are dropped, and a file its owner may execute becomes 0755.
  EXPECT_EQ(test::file_mode(root / "versions/0.15.0/bin/tessarin-desktop"), 0755u);
  EXPECT_EQ(test::file_mode(root / "versions/0.15.0/resources/tessarin"), 0755u);
  EXPECT_EQ(test::file_mode(root / "versions/0.15.0/share/icons/tessarin-desktop.png"), 0644u);
  EXPECT_EQ(test::read_file(root / "versions/0.14.0/bin/tessarin-desktop"), "0.14.0");
  // Nothing is left beside the versions, the install lock and the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "versions"), fs::directory_iterator()), 3);
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
}

// The build's `package` target archives with libarchive, which streams its entries (sizes
// after the data); CMake's own archiver is the same library.
TEST(Installer, InstallsAnArchiveMadeLikeTheReleasePackage) {
  test::TempDir dir;
  const fs::path root = installed_root(dir);
  const fs::path tree = dir.path() / "tree";
  test::write_file(tree / "versions/0.15.0/bin/tessarin-desktop", "0.15.0", 0755);
  test::write_file(tree / "versions/0.15.0/share/icons/tessarin-desktop.png", "png", 0644);
  // cmake -E tar with --format=zip archives the versions folder from inside the tree, so entry
  // names start at versions/; both paths are single-quoted for the shell.
  const std::string command =
      fmt::format("cd '{}' && '{}' -E tar cf package.zip --format=zip versions", tree.native(),
                  TESSARIN_CMAKE_COMMAND);
  ASSERT_EQ(std::system(command.c_str()), 0);

  const auto installed = installer::install(root, "0.15.0", test::read_file(tree / "package.zip"));

  ASSERT_TRUE(installed.has_value()) << installed.error().chain();
  EXPECT_EQ(test::read_file(root / "current/bin/tessarin-desktop"), "0.15.0");
  // The mode written as 0755 survives the streamed archive.
  EXPECT_EQ(test::file_mode(root / "current/bin/tessarin-desktop"), 0755u);
}

TEST(Installer, AVersionFolderLeftByAnEarlierAttemptIsReplaced) {
  test::TempDir dir;
  const fs::path root = installed_root(dir);
  test::write_file(root / "versions/0.15.0/bin/tessarin-desktop", "half", 0755);
  test::write_file(root / "versions/0.15.0/stale", "", 0644);

  // Success with the stale file gone shows the earlier folder is replaced as a whole, not merged
  // into.
  ASSERT_TRUE(installer::install(root, "0.15.0", release_package("0.15.0", "whole")));

  EXPECT_EQ(test::read_file(root / "current/bin/tessarin-desktop"), "whole");
  EXPECT_FALSE(fs::exists(root / "versions/0.15.0/stale"));
}

TEST(Installer, AnUnsafeOrForeignPackageIsRefusedAndCurrentStaysAsItWas) {
  const std::string good = "versions/0.15.0/bin/tessarin-desktop";
  struct Case {
    const char* what;
    std::string package;
    std::string message;
  };
  // The first four cases name the entry at fault: a path climbing out with .., a link entry, an
  // absolute path and a path under another version's folder; the last gives libzip's reason after
  // the colon.
  const Case cases[] = {
      {"a ../evil entry",
       zip_of({{good, "x", S_IFREG | 0755}, {"versions/0.15.0/../evil", "x", S_IFREG | 0644}}),
       "The update package holds \"versions/0.15.0/../evil\", a path that leaves its folder."},
      {"a link entry",
       zip_of({{good, "x", S_IFREG | 0755},
               {"versions/0.15.0/bin/link", "/etc/passwd", S_IFLNK | 0777}}),
       "The update package holds \"versions/0.15.0/bin/link\", a link."},
      {"an absolute path", zip_of({{"/tmp/evil", "x", S_IFREG | 0644}}),
       "The update package holds \"/tmp/evil\", an absolute path."},
      {"another version's files",
       zip_of({{"versions/0.16.0/bin/tessarin-desktop", "x", S_IFREG | 0755}}),
       "The update package holds \"versions/0.16.0/bin/tessarin-desktop\", outside "
       "versions/0.15.0/."},
      {"not an archive", "not a zip",
       "The update package is not a ZIP archive: Not a zip archive."},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path root = installed_root(dir);
    auto before = test::snapshot_tree(root);
    // The refused install still leaves its lock file, so the expected tree adds it with empty
    // content; anything it staged must be gone.
    before["versions/.install.lock"] = "";

    const auto installed = installer::install(root, "0.15.0", c.package);

    ASSERT_FALSE(installed.has_value()) << c.what;
    const auto& links = installed.error().links();
    // The error chain starts with the general unpack failure and ends with the specific reason.
    EXPECT_EQ(links.front().message, "The update package could not be unpacked.") << c.what;
    EXPECT_EQ(links.back().message, c.message) << c.what;
    EXPECT_FALSE(fs::exists(dir.path() / "evil")) << c.what;
    // Besides the install lock, the versions folder held the staging folder only.
    EXPECT_EQ(test::snapshot_tree(root), before) << c.what;
  }
}

TEST(Installer, AFailedMoveLeavesCurrentUntouched) {
  test::TempDir dir;
  const fs::path root = installed_root(dir);
  // `current` is a folder here, which no link can be renamed over.
  fs::remove(root / "current");
  // A non-empty real folder at `current`; the failed swap must leave it a folder, not a link.
  fs::create_directories(root / "current/bin");

  const auto installed = installer::install(root, "0.15.0", release_package("0.15.0", "new"));

  ASSERT_FALSE(installed.has_value());
  EXPECT_TRUE(installed.error().chain().starts_with("Could not point "))
      << installed.error().chain();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / "current")));
  // Still only versions and current, so the link prepared for the swap was removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
}

TEST(Installer, LeftoversOfEndedInstallsGoAndOnlyTheNewAndThePreviousVersionStay) {
  test::TempDir dir;
  const fs::path root = installed_root(dir);
  // 0.12.0 and 0.16.0 are neither the current nor the new version, so both are swept even though
  // 0.16.0 is newer; the .staging- folder and .current- link are an ended install's leftovers.
  test::write_file(root / "versions/0.12.0/bin/tessarin-desktop", "0.12.0", 0755);
  test::write_file(root / "versions/0.16.0/bin/tessarin-desktop", "0.16.0", 0755);
  test::write_file(root / "versions/.staging-killed/bin/tessarin-desktop", "half", 0755);
  fs::create_directory_symlink("versions/0.12.0", root / ".current-killed");
  // Not the install's: kept.
  test::write_file(root / "versions/notes.txt", "mine");
  test::write_file(root / "bin/other-tool", "other", 0755);

  ASSERT_TRUE(installer::install(root, "0.15.0", release_package("0.15.0", "0.15.0")));

  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "versions"))
    left.push_back(entry.path().filename().string());
  for (const fs::directory_entry& entry : fs::directory_iterator(root))
    left.push_back(entry.path().filename().string());
  // directory_iterator has no set order, so the names are sorted before comparing.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{".install.lock", "0.14.0", "0.15.0", "bin", "current",
                                            "notes.txt", "versions"}));
}

// An install holding the lock is still running: what it has staged is not touched, and the
// next install waits for it.
TEST(Installer, AnInstallWaitsForOneThatIsRunningAndThenSweepsWhatItLeft) {
  test::TempDir dir;
  const fs::path root = installed_root(dir);
  const fs::path running_staging = root / "versions/.staging-running";
  test::write_file(running_staging / "bin/tessarin-desktop", "half", 0755);
  // The test holds the install lock the way a running install does: an exclusive flock on
  // versions/.install.lock.
  const UniqueFd lock(
      ::open((root / "versions/.install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);

  std::atomic<bool> done = false;
  std::thread second([&] {
    EXPECT_TRUE(installer::install(root, "0.15.0", release_package("0.15.0", "0.15.0")));
    done = true;
  });
  // After 300 ms the second install must still be blocked on the lock, with the running staging
  // folder and `current` untouched.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done);
  EXPECT_TRUE(fs::exists(running_staging));
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.14.0");

  // The first install ends without clearing up, as a killed one would.
  ASSERT_EQ(::flock(lock.get(), LOCK_UN), 0);
  second.join();
  EXPECT_TRUE(done);
  // Once it gets the lock, the second install treats the unlocked staging folder as left over and
  // removes it.
  EXPECT_FALSE(fs::exists(running_staging));
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.15.0");
}

// Power may fail at any moment: every folder of the new version, and the versions folder
// that now holds it, is on the device before `current` names it.
TEST(Installer, EveryFolderIsFlushedBeforeCurrentMoves) {
  test::TempDir dir;
  const fs::path root = installed_root(dir);
  struct Sync {
    std::string folder;  // below the root, the staging folder's name replaced by "<staging>"
    fs::path current;    // what `current` named then
  };
  std::vector<Sync> syncs;
  // Records each folder flushed along with where `current` pointed at that moment, then still
  // flushes it through paths::sync_directory.
  const installer::SyncFolder record = [&](const fs::path& folder) -> Result<void> {
    std::string relative = folder.lexically_relative(root).string();
    if (relative.starts_with("versions/.staging-"))
      relative = "<staging>" + relative.substr(std::min(relative.find('/', 9), relative.size()));
    syncs.push_back({relative, fs::read_symlink(root / "current")});
    return paths::sync_directory(folder);
  };

  ASSERT_TRUE(installer::install(root, "0.15.0", release_package("0.15.0", "0.15.0"), record));

  std::vector<std::string> before_swap;
  std::vector<std::string> after_swap;
  for (const Sync& sync : syncs)
    (sync.current == "versions/0.14.0" ? before_swap : after_swap).push_back(sync.folder);
  // All but the last entry are sorted, as the staging folders may be flushed in any order, while
  // versions must be the last folder flushed before the swap.
  std::ranges::sort(before_swap.begin(), before_swap.end() - 1);
  EXPECT_EQ(before_swap,
            (std::vector<std::string>{"<staging>", "<staging>/bin", "<staging>/resources",
                                      "<staging>/share", "<staging>/share/icons", "versions"}));
  // After `current` moves, only the root, which holds the new link, is flushed.
  EXPECT_EQ(after_swap, std::vector<std::string>{"."});
}

}  // namespace
}  // namespace tessarin::desktop::update
