/*
 * Tests how the command written into MCP entries is chosen. command_text first takes a recorded
 * cli path from the home's installation record. Without one, it uses the running executable only
 * if names_tessarin accepts it, and otherwise the bare word tessarin. A locate callback supplies
 * the running executable, so each test controls it, and never_called records a failure if that
 * lookup happens at all.
 */
#include <gtest/gtest.h>

#include "paths/installation_record.hpp"
#include "setup/mcp_command.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using setup::mcp_command::command_text;
using setup::mcp_command::names_tessarin;

TEST(McpCommand, NamesTessarinByTheExactFileStem) {
  // Only a file stem exactly equal to tessarin counts. An extension or a trailing slash is
  // accepted, but a different case, a suffix, a leading dot or an empty string is not.
  const std::pair<std::string, bool> cases[] = {
      {"tessarin", true},       {"/opt/any/dir/tessarin", true}, {"bin/tessarin.exe", true},
      {"/opt/tessarin/", true}, {"tessarin-dev", false},         {"/usr/bin/tessarind", false},
      {"Tessarin", false},      {"tessarin/mcp", false},         {"", false},
      {".tessarin", false},
  };
  for (const auto& [command, expected] : cases)
    EXPECT_EQ(names_tessarin(command), expected) << command;
}

Result<fs::path> never_called() {
  ADD_FAILURE() << "the running executable was looked up";
  return Error::other("unexpected");
}

TEST(McpCommand, PrefersTheRecordedToolPath) {
  test::TempHome home;
  paths::Installation record;
  // This recorded name does not pass names_tessarin, yet it is used just as recorded.
  record.cli_path = fs::path("/opt/tools/bin/tessarin-1.2");
  ASSERT_TRUE(paths::write_installation_from_home(home.path(), record));
  EXPECT_EQ(*command_text(home.path(), never_called), "/opt/tools/bin/tessarin-1.2");
}

TEST(McpCommand, UsesTheRunningExecutableOnlyWhenItIsCalledTessarin) {
  test::TempHome home;
  const std::pair<fs::path, std::string> cases[] = {
      {"/opt/app/bin/tessarin", "/opt/app/bin/tessarin"},
      {"/opt/app/bin/tessarin-desktop", "tessarin"},
  };
  // For the second case the running executable has another stem, so the command falls back to the
  // bare word tessarin.
  for (const auto& [executable, expected] : cases) {
    const auto locate = [&]() -> Result<fs::path> { return executable; };
    EXPECT_EQ(*command_text(home.path(), locate), expected);
  }
  const Result<std::string> failed = command_text(home.path(), [] {
    return Result<fs::path>(Error::other("Setup could not locate the running executable."));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "Setup could not locate the running executable.");
}

TEST(McpCommand, FailsWithTheRecordsErrorWhenItCannotBeRead) {
  test::TempHome home;
  // An unparsable record stops command_text with its parse error instead of falling back to the
  // executable.
  test::write_file(home.path() / ".local/share/tessarin/installation.toml", "cli_path = [");
  const Result<std::string> result = command_text(home.path(), never_called);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().chain().starts_with("Failed to parse tessarin installation record"))
      << result.error().chain();
}

}  // namespace
}  // namespace tessarin
