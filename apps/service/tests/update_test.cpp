/*
 * Checks the CLI update path. parse_cli_version reads the last white-space-separated word of
 * --version output as semver, and installed_cli_version runs a tool under a five-second limit and
 * explains each failure. stage_and_swap and install_bundled_cli put a shipped copy at the
 * destination. The shipped copy must itself report exactly the requested version, and an installed
 * tool is kept when it reports a version at least as new; otherwise it is replaced. Fake tools are
 * small shell scripts in temp directories, and the fixture checks that no staging files are left
 * behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>

#include "installation.hpp"
#include "paths/installation_record.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "text.hpp"
#include "update.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using test::file_mode;
using test::read_file;
using test::write_fake_executable;
using test::write_file;
using update::parse_cli_version;

// Test shorthand that parses a literal version.
semver::Version version(std::string_view text) {
  Result<semver::Version> parsed = semver::Version::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// A tool that answers `--version` like ours.
std::string tool_reporting(std::string_view reported) {
  // The script prints a name and then the version on one line, the form parse_cli_version expects.
  return "#!/bin/sh\necho \"tessarin " + std::string(reported) + "\"\n";
}

TEST(ParseCliVersion, TakesTheLastWordAsTheVersion) {
  // Each output ends in the version as its last word, however the words are split or padded.
  const char* const outputs[] = {
      "tessarin 0.14.0\n",
      "0.14.0",
      "tessarin version\n0.14.0\r\n\n",
      // No-break space and em space are white space too.
      "tessarin\xC2\xA0"
      "0.14.0\xE2\x80\x83",
  };
  for (const char* output : outputs) {
    const auto version = parse_cli_version(output);
    ASSERT_TRUE(version.has_value()) << output << ": " << version.error().chain();
    EXPECT_EQ(version->to_string(), "0.14.0");
  }
}

TEST(ParseCliVersion, FailsOnEmptyOutputOrAnUnparseableLastWord) {
  struct Row {
    const char* output;
    const char* message;
  };
  const Row rows[] = {
      {"", "The version output was empty."},
      {" \n\t\xE2\x80\x83", "The version output was empty."},
      {"tessarin v0.14.0\n",
       "The reported version \"v0.14.0\" is not semver.: Unexpected character \"v\" while "
       "parsing the major version number."},
      {"tessarin 0.14.0 (abc\"d)",
       "The reported version \"(abc\\\"d)\" is not semver.: Unexpected character \"(\" while "
       "parsing the major version number."},
  };
  for (const Row& row : rows) {
    const auto version = parse_cli_version(row.output);
    ASSERT_FALSE(version.has_value()) << row.output;
    EXPECT_EQ(version.error().chain(), row.message);
  }
}

TEST(InstalledCliVersion, ReportsTheVersionOrWhyThereIsNone) {
  const test::TempDir dir;
  const fs::path tool = dir.path() / "tessarin";
  const std::string shown = display(tool);
  struct Row {
    std::string body;
    std::string outcome;
  };
  const Row rows[] = {
      {"echo 'tessarin 0.14.0'; echo noise >&2", "0.14.0"},
      {"echo 'tessarin 0.14.0+build.7'", "0.14.0+build.7"},
      {"echo 'tessarin 0.14.0'; exit 2",
       "The installed CLI " + shown + " exited with exit code 2 when asked for its version."},
      {"kill -9 $$", "The installed CLI " + shown +
                         " exited with signal 9 (SIGKILL) when asked for its version."},
      {"echo 'tessarin v0.14.0'",
       "The installed CLI " + shown +
           " reported an unparseable version.: The reported version \"v0.14.0\" is not semver.: "
           "Unexpected character \"v\" while parsing the major version number."},
      {"true", "The installed CLI " + shown +
                   " reported an unparseable version.: The version output was empty."},
  };
  for (const Row& row : rows) {
    write_fake_executable(tool, row.body);
    const Result<semver::Version> result = update::installed_cli_version(tool);
    // Success and failure are folded into one string, so each row is a single comparison.
    EXPECT_EQ(result ? result->to_string() : result.error().chain(), row.outcome) << row.body;
  }
}

TEST(InstalledCliVersion, ToolThatCannotStartNamesItsPath) {
  const test::TempDir dir;
  const fs::path missing = dir.path() / "tessarin";
  const Result<semver::Version> result = update::installed_cli_version(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), "Could not run " + display(missing) +
                                        " to read its version.: No such file or directory (os "
                                        "error 2)");
}

TEST(InstalledCliVersion, ToolThatHangsIsKilledAfterFiveSeconds) {
  const test::TempDir dir;
  const fs::path tool = dir.path() / "tessarin";
  const fs::path marker = dir.path() / "still-running";
  // sleep 8 runs past the five-second limit.
  write_fake_executable(tool, "sleep 8; touch '" + marker.string() + "'");
  const auto started = std::chrono::steady_clock::now();
  const Result<semver::Version> result = update::installed_cli_version(tool);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            "Reading CLI version from " + display(tool) + " timed out after 5 seconds.");
  EXPECT_EQ(result.error().root_kind(), ErrorKind::Timeout);
  // Between 5 and 7 s: the call waits the full limit but does not wait for the 8 s sleep to end.
  EXPECT_GE(waited, std::chrono::seconds(5));
  EXPECT_LT(waited, std::chrono::seconds(7));
}

// Each test gets a fresh temp directory, and the destination sits in a bin subdirectory that does
// not exist until an install creates it.
class CliInstall : public ::testing::Test {
 protected:
  const fs::path& dir() const { return dir_.path(); }
  fs::path destination() const { return dir() / "bin" / "tessarin"; }
  fs::path lock_file() const { return dir() / "bin" / ".tessarin-install.lock"; }

  // Names in the destination's directory other than the tool and the lock file.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    // If the directory does not exist yet, nothing can be left over, so the list is empty.
    if (!fs::exists(destination().parent_path())) return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(destination().parent_path())) {
      const std::string name = entry.path().filename();
      if (name != "tessarin" && name != ".tessarin-install.lock") names.push_back(name);
    }
    return names;
  }

  // Stages a script that reports shipped_version while asking for expected, so tests can make the
  // two disagree.
  Result<update::CliSync> stage_and_swap(std::string_view shipped_version,
                                         std::string_view expected) const {
    return update::stage_and_swap(tool_reporting(shipped_version), destination(),
                                  version(expected));
  }

 private:
  test::TempDir dir_;
};

TEST_F(CliInstall, InstallsWhereNothingIsAndCreatesTheDirectory) {
  const Result<update::CliSync> outcome = stage_and_swap("0.14.0", "0.14.0");
  ASSERT_TRUE(outcome) << outcome.error().chain();
  ASSERT_TRUE(std::holds_alternative<update::cli_sync::Replaced>(*outcome));
  EXPECT_EQ(std::get<update::cli_sync::Replaced>(*outcome).path, destination());
  EXPECT_EQ(read_file(destination()), tool_reporting("0.14.0"));
  // The installed copy is executable by everyone and writable only by its owner.
  EXPECT_EQ(file_mode(destination()), 0755u);
  // The lock file beside the tool remains after a successful install; leftovers leaves it out.
  EXPECT_TRUE(fs::exists(lock_file()));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(CliInstall, KeepsAnInstalledToolAsNewOrNewerAndReplacesAnOlderOne) {
  struct Row {
    std::string installed;  // empty: a file that is no tool at all
    std::optional<std::string> kept;
  };
  // A build-metadata suffix does not change precedence, so 0.14.0+other ranks equal to 0.14.0 and
  // is kept, while a pre-release ranks below its release and is replaced.
  const Row rows[] = {
      {"0.15.0", "0.15.0"},
      {"0.14.0", "0.14.0"},
      {"0.14.0+other", "0.14.0+other"},
      {"0.14.0-beta.1", std::nullopt},
      {"0.13.9", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    const std::string before =
        row.installed.empty() ? "not a program" : tool_reporting(row.installed);
    write_file(destination(), before, 0755);
    const Result<update::CliSync> outcome = stage_and_swap("0.14.0", "0.14.0");
    ASSERT_TRUE(outcome) << row.installed << ": " << outcome.error().chain();
    if (row.kept) {
      ASSERT_TRUE(std::holds_alternative<update::cli_sync::Kept>(*outcome)) << row.installed;
      EXPECT_EQ(std::get<update::cli_sync::Kept>(*outcome).version.to_string(), *row.kept);
      // A kept tool stays byte for byte as it was written.
      EXPECT_EQ(read_file(destination()), before);
    } else {
      EXPECT_TRUE(std::holds_alternative<update::cli_sync::Replaced>(*outcome)) << row.installed;
      EXPECT_EQ(read_file(destination()), tool_reporting("0.14.0"));
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << row.installed;
  }
}

TEST_F(CliInstall, ShippedCopyWithAnotherVersionChangesNothing) {
  struct Row {
    std::string shipped;
    std::string message;
  };
  const Row rows[] = {
      {tool_reporting("0.13.9"),
       "The downloaded update reports version 0.13.9, but release 0.14.0 was requested."},
      {tool_reporting("0.14.0+build.1"),
       "The downloaded update reports version 0.14.0+build.1, but release 0.14.0 was requested."},
      {"#!/bin/sh\nexit 3\n", "The downloaded update failed its health check.: The installed CLI "},
  };
  write_file(destination(), tool_reporting("0.13.0"), 0755);
  for (const Row& row : rows) {
    const Result<update::CliSync> outcome =
        update::stage_and_swap(row.shipped, destination(), version("0.14.0"));
    ASSERT_FALSE(outcome);
    // Only the start of the message is compared, since the rest of the health-check message names
    // a path.
    EXPECT_TRUE(outcome.error().chain().starts_with(row.message)) << outcome.error().chain();
    // A rejected update leaves the old tool in place, with no lock file and no staged files.
    EXPECT_EQ(read_file(destination()), tool_reporting("0.13.0"));
    EXPECT_FALSE(fs::exists(lock_file()));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(CliInstall, StagingFailuresNameWhatFailed) {
  const fs::path blocked = dir() / "file" / "tessarin";
  // A regular file sits where the parent directory must be created, so creating the directory
  // fails.
  write_file(dir() / "file", "a file where the directory should be");
  const Result<update::CliSync> below_file =
      update::stage_and_swap(tool_reporting("0.14.0"), blocked, version("0.14.0"));
  ASSERT_FALSE(below_file);
  EXPECT_TRUE(below_file.error().chain().starts_with("Could not create CLI directory " +
                                                     display(dir() / "file") + ".: "))
      << below_file.error().chain();

  const Result<update::CliSync> at_root =
      update::stage_and_swap(tool_reporting("0.14.0"), "/", version("0.14.0"));
  ASSERT_FALSE(at_root);
  EXPECT_EQ(at_root.error().chain(), "The CLI destination has no parent directory.");

  const Result<update::CliSync> unreadable =
      update::install_bundled_cli(dir() / "missing", destination(), version("0.14.0"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().chain(), "Could not read bundled CLI " + display(dir() / "missing") +
                                            ".: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(CliInstall, TwoInstallationsAtOnceOneReplacesAndTheOtherKeeps) {
  write_file(destination(), tool_reporting("0.13.0"), 0755);
  const fs::path shipped = dir() / "shipped";
  write_file(shipped, tool_reporting("0.14.0"));
  std::optional<Result<update::CliSync>> outcomes[2];
  {
    // Both threads run within this block and are joined at its end; one replaces the 0.13.0 tool
    // and the other then finds 0.14.0 in place and keeps it.
    std::jthread first([&] {
      outcomes[0] = update::install_bundled_cli(shipped, destination(), version("0.14.0"));
    });
    std::jthread second([&] {
      outcomes[1] = update::install_bundled_cli(shipped, destination(), version("0.14.0"));
    });
  }
  int replaced = 0;
  int kept = 0;
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(*outcome) << (*outcome).error().chain();
    // Each holds_alternative adds 0 or 1 to its counter.
    replaced += std::holds_alternative<update::cli_sync::Replaced>(**outcome);
    kept += std::holds_alternative<update::cli_sync::Kept>(**outcome);
  }
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(read_file(destination()), tool_reporting("0.14.0"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST(InstallCli, InstallsAtTheDefaultPlaceAndRecordsIt) {
  const test::TempHome home;
  const fs::path shipped = home.path() / "shipped";
  write_file(shipped, tool_reporting("0.14.0"));
  const Result<fs::path> installed = update::install_cli(shipped, version("0.14.0"));
  ASSERT_TRUE(installed) << installed.error().chain();
  // The default destination is .local/bin below the home directory that TempHome provides.
  const fs::path expected = home.path() / ".local/bin/tessarin";
  EXPECT_EQ(*installed, expected);
  EXPECT_EQ(read_file(expected), tool_reporting("0.14.0"));
  const Result<std::optional<fs::path>> recorded = paths::installed_cli_path();
  ASSERT_TRUE(recorded) << recorded.error().chain();
  // The installation record read back through paths names the same location.
  EXPECT_EQ(*recorded, expected);
}

TEST(InstallCli, RecordsNothingWhenTheInstallationFails) {
  const test::TempHome home;
  const fs::path shipped = home.path() / "shipped";
  write_file(shipped, tool_reporting("0.13.0"));
  ASSERT_FALSE(update::install_cli(shipped, version("0.14.0")));
  // A failed install creates no record directory under .local/share.
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/tessarin"));
}

}  // namespace
}  // namespace tessarin
