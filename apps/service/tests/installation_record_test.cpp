/*
 * Tests the installation record, a TOML file at .local/share/tessarin/installation.toml under a
 * temporary home. The fixture derives every path from that one home, and most calls pass it
 * explicitly through the _from_home functions, while installed_cli_path and record_cli_path take
 * no home argument. The tests cover reading a missing or partial file as defaults, the exact
 * written text and modes (0600 for the file, 0700 for the directory), and parse and read failure
 * messages. They also check that project paths are kept normalised, sorted and free of repeats,
 * and that relative paths are refused both when recorded and when read back. Finally, the CLI path
 * must be stored as given, and a failed write must leave the file as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "paths/installation_record.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "text.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class InstallationRecord : public ::testing::Test {
 protected:
  const fs::path& home() const { return home_.path(); }
  fs::path state_dir() const { return home() / ".local/share/tessarin"; }
  fs::path file() const { return state_dir() / "installation.toml"; }
  // Every parse failure chain is expected to start with this text, with the path formatted by
  // display() as in the code's own messages.
  std::string parse_failure() const {
    return "Failed to parse tessarin installation record " + display(file()) + ".: ";
  }
  // The inode tells whether the file was replaced by a new one. The stat result is not checked, so
  // a missing file gives whatever the zeroed struct holds.
  ino_t inode() const {
    struct stat info {};
    ::stat(file().c_str(), &info);
    return info.st_ino;
  }
  // On error, a test failure is recorded and an empty list is returned, so callers can compare the
  // result directly.
  std::vector<fs::path> projects() const {
    const Result<std::vector<fs::path>> result = paths::installed_project_paths_from_home(home());
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : std::vector<fs::path>{};
  }

 private:
  test::TempHome home_;
};

TEST_F(InstallationRecord, MissingFileReadsAsDefaultsAndCreatesNothing) {
  const Result<std::optional<fs::path>> cli = paths::installed_cli_path();
  ASSERT_TRUE(cli) << cli.error().chain();
  EXPECT_EQ(*cli, std::nullopt);
  EXPECT_EQ(projects(), std::vector<fs::path>{});
  const Result<bool> accepted = paths::claude_pings_accepted_from_home(home());
  ASSERT_TRUE(accepted) << accepted.error().chain();
  EXPECT_FALSE(*accepted);
  // Reading with no file must not create anything, not even .local.
  EXPECT_FALSE(fs::exists(home() / ".local"));
}

TEST_F(InstallationRecord, ReadsPartialFilesAndDropsUnknownKeysOnTheNextWrite) {
  // The unknown key "future" is ignored on reading and dropped by the next write, which writes
  // only the known keys.
  write_file(file(), "claude_pings_accepted = true\nfuture = { a = 1 }\n");
  const Result<paths::Installation> record = paths::read_installation_from_home(home());
  ASSERT_TRUE(record) << record.error().chain();
  EXPECT_EQ(record->cli_path, std::nullopt);
  EXPECT_TRUE(record->project_paths.empty());
  EXPECT_TRUE(record->claude_pings_accepted);

  ASSERT_TRUE(paths::record_claude_pings_accepted_from_home(home(), false));
  // When cli_path is nullopt it is left out of the written form, but project_paths is always
  // written, even when empty.
  EXPECT_EQ(read_file(file()), "project_paths = []\nclaude_pings_accepted = false\n");
}

TEST_F(InstallationRecord, WrittenFormByteForByte) {
  const paths::Installation record{"/opt/my \"tools\"\\bin/tessarin", {"/p/a", "/p/\ttab"}, true};
  ASSERT_TRUE(paths::write_installation_from_home(home(), record));
  EXPECT_EQ(read_file(file()),
            "cli_path = \"/opt/my \\\"tools\\\"\\\\bin/tessarin\"\n"
            "project_paths = [\"/p/a\", \"/p/\\ttab\"]\n"
            "claude_pings_accepted = true\n");
  EXPECT_EQ(test::file_mode(file()), 0600u);
  EXPECT_EQ(test::file_mode(state_dir()), 0700u);

  // Reading back the written file must give the same values.
  const Result<paths::Installation> read = paths::read_installation_from_home(home());
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(read->cli_path, record.cli_path);
  EXPECT_EQ(read->project_paths, record.project_paths);
  EXPECT_TRUE(read->claude_pings_accepted);
}

TEST_F(InstallationRecord, ParseFailures) {
  const std::pair<std::string, std::string> cases[] = {
      {"claude_pings_accepted = \"yes\"\n",
       R"(invalid type: string "yes", expected a boolean for key `claude_pings_accepted`)"},
      {"cli_path = 5\n", "invalid type: integer `5`, expected path string for key `cli_path`"},
      {"project_paths = \"/p\"\n",
       R"(invalid type: string "/p", expected a sequence for key `project_paths`)"},
      {"project_paths = [\"/p\", 1]\n",
       "invalid type: integer `1`, expected path string for key `project_paths`"},
  };
  // Each case overwrites the same file. The chain is the fixed prefix followed by the cause,
  // naming the key and the type expected.
  for (const auto& [text, cause] : cases) {
    write_file(file(), text);
    const Result<bool> result = paths::claude_pings_accepted_from_home(home());
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().chain(), parse_failure() + cause);
  }
  // A repeated key is also a parse failure; only the prefix of its message is checked.
  write_file(file(), "claude_pings_accepted = true\nclaude_pings_accepted = true\n");
  const Result<bool> repeated = paths::claude_pings_accepted_from_home(home());
  ASSERT_FALSE(repeated);
  EXPECT_TRUE(repeated.error().chain().starts_with(parse_failure()));

  // Text that is not UTF-8 fails while reading, before parsing, so the chain starts with "Failed
  // to read" instead of the parse prefix.
  write_file(file(), "cli_path = \"/a\xFF\"\n");
  const Result<bool> not_utf8 = paths::claude_pings_accepted_from_home(home());
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().chain(),
            "Failed to read " + display(file()) + ".: stream did not contain valid UTF-8");
}

TEST_F(InstallationRecord, ForgettingWithoutAFileWritesTheDefaults) {
  // Forgetting a path with no file present still creates the state directory at 0700 and writes
  // the defaults.
  ASSERT_TRUE(paths::forget_project_path_from_home(home(), "/p"));
  EXPECT_EQ(test::file_mode(state_dir()), 0700u);
  EXPECT_EQ(read_file(file()), "project_paths = []\nclaude_pings_accepted = false\n");
}

TEST_F(InstallationRecord, ProjectPathsStaySortedAndFreeOfTheSamePath) {
  ASSERT_TRUE(paths::record_project_path_from_home(home(), "/p/b"));
  ASSERT_TRUE(paths::record_project_path_from_home(home(), "/p/a"));
  const ino_t before = inode();
  // "/p/b/" normalises to the "/p/b" already recorded, yet the inode changes, so the file is
  // written again as a new file even when the list is unchanged.
  ASSERT_TRUE(paths::record_project_path_from_home(home(), "/p/b/"));
  EXPECT_NE(inode(), before) << "an unchanged list is still written";
  ASSERT_TRUE(paths::record_project_path_from_home(home(), "/p/./a"));
  ASSERT_TRUE(paths::record_project_path_from_home(home(), "/p//b"));
  EXPECT_EQ(projects(), (std::vector<fs::path>{"/p/a", "/p/b"}));

  ASSERT_TRUE(paths::record_project_path_from_home(home(), "/x/a-b"));
  ASSERT_TRUE(paths::record_project_path_from_home(home(), "/x/a/b"));
  // Sorting is by path component, not by raw string: "/x/a/b" comes before "/x/a-b" because the
  // component "a" sorts before "a-b", although the byte '-' sorts before '/'.
  EXPECT_EQ(projects(), (std::vector<fs::path>{"/p/a", "/p/b", "/x/a/b", "/x/a-b"}));

  // "/p/b/." normalises to "/p/b", so that entry is the one removed.
  ASSERT_TRUE(paths::forget_project_path_from_home(home(), "/p/b/."));
  EXPECT_EQ(projects(), (std::vector<fs::path>{"/p/a", "/x/a/b", "/x/a-b"}));
}

TEST_F(InstallationRecord, RelativePathsAreRefusedWhereTheyAreHandedOut) {
  ASSERT_TRUE(paths::record_project_path_from_home(home(), "/p/a"));
  const std::string written = read_file(file());
  // A relative path is refused before anything is written, so the file stays byte for byte as it
  // was.
  const Result<void> relative = paths::record_project_path_from_home(home(), "p/b");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().chain(), "Cannot record non-absolute tessarin project path p/b.");
  EXPECT_EQ(read_file(file()), written);

  // The file is written with both faults. Each reader reports only the key it reads: the project
  // list fails on "rel/b", and the CLI path fails on "bin/t".
  write_file(file(), "project_paths = [\"/p/a\", \"rel/b\", \"/p/c\"]\ncli_path = \"bin/t\"\n");
  const Result<std::vector<fs::path>> listed = paths::installed_project_paths_from_home(home());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().chain(),
            "The tessarin installation record contains a non-absolute project path rel/b.");
  const Result<std::optional<fs::path>> cli = paths::installed_cli_path_from_home(home());
  ASSERT_FALSE(cli);
  EXPECT_EQ(cli.error().chain(),
            "The tessarin installation record contains a non-absolute CLI path bin/t.");

  // Forgetting still works on a list that holds a relative entry: "rel/./b" normalises to "rel/b"
  // and clears it, leaving only absolute paths.
  ASSERT_TRUE(paths::forget_project_path_from_home(home(), "rel/./b"));
  EXPECT_EQ(projects(), (std::vector<fs::path>{"/p/a", "/p/c"}));
}

TEST_F(InstallationRecord, CliPathIsStoredUnchanged) {
  // Unlike project paths, the CLI path is not normalised; ".." and "//" survive, and only
  // absoluteness is checked.
  ASSERT_TRUE(paths::record_cli_path("/nowhere/../bin//tessarin"));
  const Result<std::optional<fs::path>> cli = paths::installed_cli_path();
  ASSERT_TRUE(cli) << cli.error().chain();
  ASSERT_TRUE(*cli);
  EXPECT_EQ((*cli)->native(), "/nowhere/../bin//tessarin");

  const Result<void> relative = paths::record_cli_path("bin/tessarin");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().chain(),
            "Cannot record tessarin CLI path bin/tessarin because it is not absolute.");
}

TEST_F(InstallationRecord, PathThatIsNotUtf8FailsTheWriteAndKeepsTheFile) {
  ASSERT_TRUE(paths::record_project_path_from_home(home(), "/p/a"));
  const std::string written = read_file(file());
  // The path fails to serialize, and the existing file is left untouched.
  const Result<void> result = paths::record_project_path_from_home(home(), "/p/\xFF");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            "Failed to serialize the tessarin installation record.: path contains invalid UTF-8 "
            "characters");
  EXPECT_EQ(read_file(file()), written);
}

}  // namespace
}  // namespace tessarin
