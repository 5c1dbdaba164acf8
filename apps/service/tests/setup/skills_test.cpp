/*
 * Checks the published skill text and its installer. The text itself must match a fixed size, line
 * count, trailing newline, ASCII-only content and a SHA-256 digest computed by the system
 * sha256sum tool. install must write that same text with mode 0600 to the Codex and Claude Code
 * skill paths, replacing hand edits and giving the same result when repeated. It stops at the
 * first failure, keeping files already written.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/process.hpp"
#include "setup/skills.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using test::file_mode;
using test::read_file;

// sha256sum of the text as published: 52 lines of ASCII, 2805 bytes.
constexpr std::string_view kSkillSha256 =
    "a6dabac3c8b38ac92b08a53a6f59fbd8c14f6316dade53467f796781572c830f";

// Runs /usr/bin/sha256sum on the file with a 10-second limit and keeps the first 64 characters of
// its output, the hex digest that comes before the file name. On failure the error is recorded as
// a test failure and the empty string returned, so the digest comparison fails as well.
std::string sha256_of(const fs::path& file) {
  runtime::process::Command command("/usr/bin/sha256sum");
  command.arguments = {file.string()};
  const Result<runtime::process::Output> output =
      runtime::process::run_captured(std::move(command), std::chrono::seconds(10));
  EXPECT_TRUE(output) << output.error().chain();
  return output ? output->standard_output.substr(0, 64) : "";
}

TEST(SkillFiles, TextIsExactlyThePublishedOne) {
  const std::string_view text = setup::skills::kSkillText;
  EXPECT_EQ(text.size(), 2805u);
  // Exactly 52 newlines, with the text ending in one, means 52 complete lines and no unterminated
  // last line.
  EXPECT_EQ(std::ranges::count(text, '\n'), 52);
  EXPECT_TRUE(text.ends_with('\n'));
  EXPECT_TRUE(
      std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 128; }));

  const test::TempDir dir;
  // The text goes to a file first because sha256sum reads files, not memory.
  test::write_file(dir.path() / "SKILL.md", text);
  EXPECT_EQ(sha256_of(dir.path() / "SKILL.md"), kSkillSha256);
}

TEST(SkillFiles, WrittenForBothAgentsAndOverwrittenTheSame) {
  const test::TempDir base;
  const std::vector<fs::path> expected = {base.path() / ".agents/skills/tessarin/SKILL.md",
                                          base.path() / ".claude/skills/tessarin/SKILL.md"};
  // A hand-edited file already at the Claude Code path shows that install replaces existing
  // content instead of skipping the file.
  test::write_file(expected[1], "edited by hand");
  // The second round runs over files install itself wrote and must give the same path list,
  // content and mode as the first.
  for (int round = 0; round < 2; ++round) {
    const Result<std::vector<fs::path>> written = setup::skills::install(base.path());
    ASSERT_TRUE(written) << written.error().chain();
    EXPECT_EQ(*written, expected);
    for (const fs::path& file : expected) {
      EXPECT_EQ(read_file(file), setup::skills::kSkillText);
      EXPECT_EQ(file_mode(file), 0600u);
    }
  }
}

TEST(SkillFiles, FirstFailureStopsAndKeepsWhatWasWritten) {
  const test::TempDir base;
  // A regular file at .claude/skills blocks the directory the second path needs. The .agents path
  // comes first in install's order, so it is already written when the failure occurs and must
  // still exist.
  test::write_file(base.path() / ".claude/skills", "a file where a directory should be");
  ASSERT_FALSE(setup::skills::install(base.path()));
  EXPECT_TRUE(fs::exists(base.path() / ".agents/skills/tessarin/SKILL.md"));
}

}  // namespace
}  // namespace tessarin
