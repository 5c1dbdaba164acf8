/*
 * Checks the search for an executable by name. Absolute PATH entries come first, then fixed tool
 * directories under the home, then the bin directories of node versions. System directories are
 * searched only when the last argument is true. Each test puts a fake codex executable under a
 * TempDir.
 */
#include <gtest/gtest.h>

#include "runtime/executable.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using runtime::executable::find_executable;
using runtime::executable::find_executable_in;
using runtime::executable::find_on_path;
using runtime::executable::node_manager_bins;

class ExecutableSearch : public testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  // Writes an executable script named codex into dir with the given mode and returns its path.
  fs::path put(const fs::path& dir, mode_t mode = 0755) {
    const fs::path file = dir / "codex";
    test::write_fake_executable(file, "exit 0", mode);
    return file;
  }

  test::TempDir dir_;
};

TEST_F(ExecutableSearch, PathEntriesComeFirstAndOnlyAbsoluteOnes) {
  // Relative and empty entries are dropped, and the rest keep their order.
  EXPECT_EQ(find_on_path("rel/bin::/usr/bin:/opt/x:"),
            (std::vector<fs::path>{"/usr/bin", "/opt/x"}));
  EXPECT_TRUE(find_on_path(std::nullopt).empty());

  const fs::path first = dir_.path() / "first";
  const fs::path in_path = put(first);
  put(home() / ".local/bin");
  // The relative entry is skipped, and first, on PATH, wins over .local/bin.
  EXPECT_EQ(find_executable("codex", home(), "relative:" + first.string(), false), in_path);
}

TEST_F(ExecutableSearch, HomeToolDirectoriesInOrderThenNodeManagers) {
  // Each row of the search, found when nothing earlier holds the tool.
  const char* const rows[] = {".local/share/mise/shims", ".asdf/shims", ".bun/bin",
                              ".claude/local",           ".cargo/bin",  ".local/bin"};
  // Node version bins come last, so this copy is found only while no home row holds codex.
  put(home() / ".nvm/versions/node/v22.1.0/bin");
  EXPECT_EQ(find_executable("codex", home(), std::nullopt, false),
            home() / ".nvm/versions/node/v22.1.0/bin/codex");
  for (const char* row : rows) {
    // Each row filled here is searched before every row filled earlier, so the newest copy is
    // always the result.
    const fs::path expected = put(home() / row);
    EXPECT_EQ(find_executable("codex", home(), std::nullopt, false), expected) << row;
  }
}

TEST_F(ExecutableSearch, NodeManagerRootsAddTheirVersionBins) {
  fs::create_directories(home() / ".local/share/fnm/node-versions/v20/installation/bin");
  fs::create_directories(home() / ".nvm/versions/node/v18");
  // nvm's bins come before fnm's. A version directory counts even with no bin inside it.
  EXPECT_EQ(
      node_manager_bins(home()),
      (std::vector<fs::path>{home() / ".nvm/versions/node/v18/bin",
                             home() / ".local/share/fnm/node-versions/v20/installation/bin"}));
  // A root that is a file cannot be listed and adds nothing.
  test::write_file(home() / "Library/Application Support/fnm/node-versions", "x");
  EXPECT_EQ(node_manager_bins(home()).size(), 2u);
}

TEST_F(ExecutableSearch, OnlyExecutableRegularFilesQualify) {
  const fs::path dirs[] = {dir_.path() / "a", dir_.path() / "b", dir_.path() / "c",
                           dir_.path() / "d", dir_.path() / "e"};
  put(dirs[0], 0644);                         // no execute bit
  fs::create_directories(dirs[1] / "codex");  // a directory
  fs::create_directories(dirs[2]);
  fs::create_symlink(dirs[2] / "missing", dirs[2] / "codex");  // a broken link
  const fs::path target = put(dirs[3], 0701);
  fs::create_directories(dirs[4]);
  fs::create_symlink(target, dirs[4] / "codex");

  const std::vector<fs::path> list(std::begin(dirs), std::end(dirs));
  // A file without the execute bit, a directory and a broken link are each skipped. Mode 0701 is
  // enough.
  EXPECT_EQ(find_executable_in("codex", list), dirs[3] / "codex");
  // A link to an executable qualifies, and the link's own path is returned.
  EXPECT_EQ(find_executable_in("codex", {dirs[0], dirs[4]}), dirs[4] / "codex");
  EXPECT_EQ(find_executable_in("codex", {dirs[0], dirs[1], dirs[2]}), std::nullopt);
}

TEST_F(ExecutableSearch, SystemDirectoriesOnlyWhenAsked) {
  // `sh` is in /usr/bin on every machine this runs on.
  EXPECT_EQ(find_executable("sh", home(), std::nullopt, false), std::nullopt);
  EXPECT_TRUE(find_executable("sh", home(), std::nullopt, true).has_value());
}

}  // namespace
}  // namespace tessarin
