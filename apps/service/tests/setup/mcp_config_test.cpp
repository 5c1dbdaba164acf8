/*
 * Tests the mcp_config functions for the two agent formats, kClaude's JSON and kCodex's TOML.
 * install edits the file on disk. remove only plans a ConfigEdit (Absent, Keep, Write or Delete),
 * which the caller applies, for example with write. inspect returns an Inspection that holds any
 * error as text instead of failing. The fixture works in a temporary directory, and expect_refused
 * feeds each malformed text to both install and remove to show they fail with the given message
 * prefix and leave the file unchanged.
 */
#include <gtest/gtest.h>

#include "setup/layout.hpp"
#include "setup/mcp_config.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "text.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
namespace mcp_config = setup::mcp_config;
namespace edit = mcp_config::edit;
using mcp_config::ConfigEdit;
using mcp_config::Inspection;
using test::file_mode;
using test::read_file;
using test::write_file;

const setup::layout::Agent& kCodex = setup::layout::kAgents[0];
const setup::layout::Agent& kClaude = setup::layout::kAgents[1];
// An absolute command that the expected texts repeat word for word.
constexpr std::string_view kCommand = "/home/user/.local/bin/tessarin";

}  // namespace

namespace setup::mcp_config {
// Lets gtest print Inspection values in failure messages. It sits in the type's own namespace so
// argument-dependent lookup finds it.
void PrintTo(const Inspection& inspection, std::ostream* out) {
  *out << "{installed: " << inspection.installed << ", error: " << inspection.error.value_or("none")
       << "}";
}
}  // namespace setup::mcp_config

namespace {

class McpConfig : public ::testing::Test {
 protected:
  fs::path file(std::string_view name) const { return dir_.path() / name; }

  // Returns the file's text after install, or an empty string when no file exists, so tests can
  // compare the written bytes directly.
  std::string install(const setup::layout::Agent& agent, const fs::path& path,
                      std::string_view command = kCommand) const {
    const Result<void> result = mcp_config::install(agent, path, command);
    EXPECT_TRUE(result) << result.error().chain();
    return fs::exists(path) ? read_file(path) : "";
  }

  ConfigEdit remove(const setup::layout::Agent& agent, const fs::path& path) const {
    Result<ConfigEdit> result = mcp_config::remove(agent, path);
    EXPECT_TRUE(result) << result.error().chain();
    // On failure, a placeholder Absent edit is returned after the non-fatal failure is recorded.
    return result ? std::move(*result) : ConfigEdit(edit::Absent{});
  }

  // A file that install and remove refuse: the chains start with these texts.
  struct Refusal {
    std::string text;
    std::string install;
    std::string remove;
  };

  // Both refuse, and the file is left as it was.
  static void expect_refused(const setup::layout::Agent& agent, const fs::path& path,
                             std::span<const Refusal> refusals) {
    for (const Refusal& refusal : refusals) {
      write_file(path, refusal.text);
      const Result<void> installed = mcp_config::install(agent, path, kCommand);
      ASSERT_FALSE(installed) << refusal.text;
      EXPECT_TRUE(installed.error().chain().starts_with(refusal.install))
          << installed.error().chain();
      // A failed install must leave the bytes as they were.
      EXPECT_EQ(read_file(path), refusal.text);
      const Result<ConfigEdit> removal = mcp_config::remove(agent, path);
      ASSERT_FALSE(removal) << refusal.text;
      EXPECT_TRUE(removal.error().chain().starts_with(refusal.remove)) << removal.error().chain();
    }
  }

 private:
  test::TempDir dir_;
};

// Claude Code's JSON

TEST_F(McpConfig, ClaudeInstallAddsTheEntryAfterOtherServersAndKeepsEveryMember) {
  // Unknown members, the order of existing servers and the number 2.5 all survive. The new entry
  // goes last inside mcpServers, and the whole file is re-indented with two spaces.
  const fs::path path = file(".claude.json");
  write_file(path, R"({"theme":"dark","mcpServers":{"zeta":{"command":"z"},"alpha":{"args":[]}},)"
                   R"("scale":2.5,"empty":{}})");
  EXPECT_EQ(install(kClaude, path), R"({
  "theme": "dark",
  "mcpServers": {
    "zeta": {
      "command": "z"
    },
    "alpha": {
      "args": []
    },
    "tessarin": {
      "type": "stdio",
      "command": "/home/user/.local/bin/tessarin",
      "args": [
        "mcp"
      ]
    }
  },
  "scale": 2.5,
  "empty": {}
}
)");
  // Written files get mode 0600.
  EXPECT_EQ(file_mode(path), 0600u);
}

TEST_F(McpConfig, ClaudeInstallReplacesAnEarlierEntryWholeInItsPlace) {
  const fs::path path = file(".claude.json");
  // The old entry's env and other members are dropped. The entry is replaced whole, at its
  // original position between a and b.
  write_file(path,
             R"({"mcpServers":{"a":{},"tessarin":{"command":"old","env":{"X":"1"}},"b":{}}})");
  EXPECT_EQ(install(kClaude, path, "tessarin"), R"({
  "mcpServers": {
    "a": {},
    "tessarin": {
      "type": "stdio",
      "command": "tessarin",
      "args": [
        "mcp"
      ]
    },
    "b": {}
  }
}
)");
}

TEST_F(McpConfig, ClaudeInstallOnAMissingOrBlankFileStartsFromAnEmptyObject) {
  const std::string expected = R"({
  "mcpServers": {
    "tessarin": {
      "type": "stdio",
      "command": "/home/user/.local/bin/tessarin",
      "args": [
        "mcp"
      ]
    }
  }
}
)";
  // Missing parent directories are created for a new file.
  EXPECT_EQ(install(kClaude, file("new/dir/.claude.json")), expected);
  // Blank is an empty object to install into, but no document to remove from.
  const fs::path blank = file(".claude.json");
  write_file(blank, " \n\t");
  // remove refuses whitespace-only text as unparsable, while install below treats the same text as
  // an empty object.
  const Result<ConfigEdit> removal = mcp_config::remove(kClaude, blank);
  ASSERT_FALSE(removal);
  EXPECT_TRUE(removal.error().chain().starts_with(
      "Uninstall could not parse Claude JSON configuration " + display(blank) + ".: "));
  EXPECT_EQ(install(kClaude, blank), expected);
}

TEST_F(McpConfig, ClaudeFileThatIsASymbolicLinkKeepsItsLink) {
  const fs::path target = file("dotfiles/claude.json");
  const fs::path link = file(".claude.json");
  write_file(target, R"({"mcpServers":{"tessarin":{}}})");
  fs::create_symlink(target, link);

  // Installing through the link edits its target and keeps the link itself.
  install(kClaude, link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(mcp_config::inspect(kClaude, link).installed);

  const ConfigEdit planned = remove(kClaude, link);
  // For a plain file holding only the entry, remove plans Delete. Through a link it plans writing
  // {} instead, so the link survives and the target keeps mode 0600.
  EXPECT_EQ(planned, ConfigEdit(edit::Write{link, "{}\n"}));
  ASSERT_TRUE(mcp_config::write(link, std::get<edit::Write>(planned).text));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), "{}\n");
  EXPECT_EQ(file_mode(target), 0600u);
}

TEST_F(McpConfig, ClaudeRemoveMovesTheLastMemberIntoTheRemovedPlace) {
  const fs::path path = file(".claude.json");
  // Removal moves the last member into the removed slot. For tessarin, a, b, removing tessarin
  // puts b in its place, giving b, a.
  write_file(path, R"({"mcpServers":{"tessarin":{},"a":1,"b":2},"x":true})");
  EXPECT_EQ(remove(kClaude, path),
            ConfigEdit(edit::Write{path,
                                   "{\n  \"mcpServers\": {\n    \"b\": 2,\n    \"a\": 1\n  "
                                   "},\n  \"x\": true\n}\n"}));

  // The same happens at top level. The emptied mcpServers is removed and z moves into its slot,
  // giving x, z, y.
  write_file(path, R"({"x":1,"mcpServers":{"tessarin":{}},"y":2,"z":3})");
  EXPECT_EQ(remove(kClaude, path),
            ConfigEdit(edit::Write{path, "{\n  \"x\": 1,\n  \"z\": 3,\n  \"y\": 2\n}\n"}));
}

TEST_F(McpConfig, ClaudeRemovePlansWithoutChangingTheFile) {
  const fs::path path = file(".claude.json");
  // No file gives Absent, and a file without the entry gives Keep. A file that held only the entry
  // gives Delete.
  EXPECT_EQ(remove(kClaude, path), ConfigEdit(edit::Absent{}));
  for (const std::string text : {R"({"a":1})", R"({"mcpServers":{"other":{}}})"}) {
    write_file(path, text);
    EXPECT_EQ(remove(kClaude, path), ConfigEdit(edit::Keep{path})) << text;
  }
  write_file(path, R"({"mcpServers":{"tessarin":{"command":"tessarin"}}})");
  EXPECT_EQ(remove(kClaude, path), ConfigEdit(edit::Delete{path}));
  // remove only plans, so the file still exists after a Delete plan.
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(McpConfig, ClaudeFilesOfTheWrongShapeFailWithTheirMessages) {
  const fs::path path = file(".claude.json");
  const std::string shown = display(path);
  // A wrong root type, a non-object mcpServers (array or null) and truncated JSON each have their
  // own install and remove messages.
  const Refusal refusals[] = {
      {"[1]", "Claude MCP setup expected " + shown + " to contain a JSON object.",
       "Uninstall expected " + shown + " to contain a JSON object."},
      {R"({"mcpServers":[]})",
       "Claude MCP setup expected mcpServers in " + shown + " to be a JSON object.",
       "Uninstall expected mcpServers in " + shown + " to be a JSON object."},
      {R"({"mcpServers":null})",
       "Claude MCP setup expected mcpServers in " + shown + " to be a JSON object.",
       "Uninstall expected mcpServers in " + shown + " to be a JSON object."},
      {"{\"mcpServers\":",
       "Claude MCP setup could not parse existing JSON configuration " + shown + ".: ",
       "Uninstall could not parse Claude JSON configuration " + shown + ".: "},
  };
  expect_refused(kClaude, path, refusals);
}

TEST_F(McpConfig, ClaudeInspectFollowsTheRoadToTheEntry) {
  const fs::path path = file(".claude.json");
  // An entry counts as installed when its command stem passes names_tessarin and its args array
  // holds "mcp" in exactly that case. type and extra args do not matter. Any wrong shape gives
  // false with no error.
  const std::pair<std::string, bool> cases[] = {
      {R"({"mcpServers":{"tessarin":{"command":"/any/dir/tessarin","args":["-v","mcp"]}}})", true},
      {R"({"mcpServers":{"tessarin":{"type":"sse","command":"tessarin","args":["mcp"]}}})", true},
      {R"({"mcpServers":{"tessarin":{"command":"/bin/tessarin-beta","args":["mcp"]}}})", false},
      {R"({"mcpServers":{"tessarin":{"command":"tessarin","args":["MCP"]}}})", false},
      {R"({"mcpServers":{"tessarin":{"command":"tessarin","args":"mcp"}}})", false},
      {R"({"mcpServers":{"tessarin":{"command":["tessarin"],"args":["mcp"]}}})", false},
      {R"({"mcpServers":{"tessarin":"tessarin mcp"}})", false},
      {R"({"mcpServers":[]})", false},
      {R"([{"mcpServers":{}}])", false},
  };
  for (const auto& [text, installed] : cases) {
    write_file(path, text);
    EXPECT_EQ(mcp_config::inspect(kClaude, path), (Inspection{installed, std::nullopt})) << text;
  }
}

TEST_F(McpConfig, InspectTurnsEveryFailureIntoItsText) {
  const fs::path path = file(".claude.json");
  // A missing file is not an error: the default Inspection, not installed and with no error.
  EXPECT_EQ(mcp_config::inspect(kClaude, path), Inspection{});

  // Unlike install, inspect does not treat blank text as an empty object. It reports an inspect
  // error instead.
  write_file(path, "  ");
  const Inspection blank = mcp_config::inspect(kClaude, path);
  EXPECT_FALSE(blank.installed);
  EXPECT_TRUE(blank.error.value_or("").starts_with("Could not inspect " + display(path) + ": "))
      << blank.error.value_or("");

  fs::remove(path);
  // A directory at the path fails at the read, which gives a different prefix than a parse
  // failure.
  fs::create_directory(path);
  EXPECT_EQ(
      mcp_config::inspect(kClaude, path),
      (Inspection{false, "Could not read " + display(path) + ": Is a directory (os error 21)"}));
}

// Codex's TOML

TEST_F(McpConfig, CodexInspectReadsTheFlagsBeforeTheCommand) {
  const fs::path path = file("config.toml");
  const std::string enabled_error = "Could not inspect " + display(path) +
                                    ": Codex MCP field `mcp_servers.tessarin.enabled` must be "
                                    "boolean.";
  const std::string required_error = "Could not inspect " + display(path) +
                                     ": Codex MCP field `mcp_servers.tessarin.required` must be "
                                     "boolean.";
  const std::string entry = "[mcp_servers.tessarin]\ncommand = '/x/tessarin'\nargs = ['mcp']\n";
  // An entry counts when command and args match, enabled is not false and required is not true.
  // Missing flags count as enabled and not required. enabled is checked first, so once it is false
  // a faulty required is never read.
  const std::pair<std::string, Inspection> cases[] = {
      {entry, {true, std::nullopt}},
      {entry + "enabled = true\nrequired = false\n", {true, std::nullopt}},
      {"mcp_servers = { tessarin = { command = 'tessarin', args = ['x', 'mcp'] } }",
       {true, std::nullopt}},
      {entry + "enabled = false\n", {false, std::nullopt}},
      {entry + "required = true\n", {false, std::nullopt}},
      {entry + "enabled = 'yes'\n", {false, enabled_error}},
      {entry + "required = 1\n", {false, required_error}},
      {entry + "enabled = false\nrequired = 'no'\n", {false, std::nullopt}},
      {"[mcp_servers.tessarin]\ncommand = 'tessarin-dev'\nargs = ['mcp']\n", {false, std::nullopt}},
      {"[mcp_servers.tessarin]\ncommand = 'tessarin'\n", {false, std::nullopt}},
      {"mcp_servers = 1", {false, std::nullopt}},
      {"", {false, std::nullopt}},
      {"model = ",
       {false, "Could not inspect " + display(path) +
                   ": Error while parsing key-value pair: encountered end-of-file at line 1, "
                   "column 9"}},
  };
  for (const auto& [text, expected] : cases) {
    write_file(path, text);
    EXPECT_EQ(mcp_config::inspect(kCodex, path), expected) << text;
  }
}

TEST_F(McpConfig, CodexInstallCreatesTheFileWithTheTableAndTheEntry) {
  const fs::path path = file("home/.codex/config.toml");
  // A new file gets an empty [mcp_servers] header before the sub-table, and both flags are written
  // explicitly.
  EXPECT_EQ(install(kCodex, path),
            "[mcp_servers]\n\n[mcp_servers.tessarin]\ncommand = "
            "\"/home/user/.local/bin/tessarin\"\nargs = [\"mcp\"]\nenabled = true\nrequired = "
            "false\n");
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_TRUE(mcp_config::inspect(kCodex, path).installed);
}

TEST_F(McpConfig, CodexInstallReplacesAnEntryWithAFaultyFlag) {
  const fs::path path = file("config.toml");
  // The faulty entry is rewritten in place. Comments, other keys and other tables stay byte for
  // byte, and inspect fails before the install and succeeds after it.
  write_file(path,
             "# mine\nmodel = 'o3'\n\n[mcp_servers.tessarin]\ncommand = 'tessarin'\nenabled = "
             "'yes'\n\n[profiles.x]\nmodel = 'o4'\n");
  ASSERT_TRUE(mcp_config::inspect(kCodex, path).error);
  EXPECT_EQ(install(kCodex, path, "tessarin"),
            "# mine\nmodel = 'o3'\n\n[mcp_servers.tessarin]\ncommand = \"tessarin\"\nargs = "
            "[\"mcp\"]\nenabled = true\nrequired = false\n\n[profiles.x]\nmodel = 'o4'\n");
  EXPECT_EQ(mcp_config::inspect(kCodex, path), (Inspection{true, std::nullopt}));
}

TEST_F(McpConfig, CodexInlineTableKeepsItsFormAndOtherServers) {
  const fs::path path = file("config.toml");
  // A server list written as an inline table stays inline and keeps its trailing comment. remove
  // then plans the original bytes again.
  const std::string original = "mcp_servers = { docs = { command = \"d\" } } # servers\n";
  write_file(path, original);
  EXPECT_EQ(install(kCodex, path),
            "mcp_servers = { docs = { command = \"d\" }, tessarin = { command = "
            "\"/home/user/.local/bin/tessarin\", args = [\"mcp\"], enabled = true, required = "
            "false } } # servers\n");
  EXPECT_EQ(remove(kCodex, path), ConfigEdit(edit::Write{path, original}));
}

TEST_F(McpConfig, CodexRemovePlansTheEdit) {
  const fs::path path = file("config.toml");
  EXPECT_EQ(remove(kCodex, path), ConfigEdit(edit::Absent{}));
  // Empty text, unrelated keys or a bare [mcp_servers] header all give Keep.
  for (const std::string text : {"", "model = 'o3'\n", "[mcp_servers]\n"}) {
    write_file(path, text);
    EXPECT_EQ(remove(kCodex, path), ConfigEdit(edit::Keep{path})) << text;
  }
  write_file(path, "model = 'o3'\n\n[mcp_servers.tessarin]\ncommand = 'tessarin'\n");
  // Removing the only server drops the emptied tables and the blank line before them.
  EXPECT_EQ(remove(kCodex, path), ConfigEdit(edit::Write{path, "model = 'o3'\n"}));
  write_file(path, "\n[mcp_servers.tessarin]\ncommand = 'tessarin'\n");
  // Text that would be left as whitespace only gives Delete.
  EXPECT_EQ(remove(kCodex, path), ConfigEdit(edit::Delete{path}));

  const fs::path link = file("link.toml");
  fs::create_symlink(path, link);
  // Through a link, a file that would be deleted is planned as an empty write instead, which keeps
  // the link.
  EXPECT_EQ(remove(kCodex, link), ConfigEdit(edit::Write{link, ""}));
}

TEST_F(McpConfig, CodexRemoveAfterInstallGivesBackTheFilesBytes) {
  const fs::path path = file("config.toml");
  const fs::path link = file("link.toml");
  fs::create_symlink(path, link);
  // A file left blank is deleted; through a symbolic link its target gets the bytes back.
  const std::pair<std::string, ConfigEdit> cases[] = {
      {"\n", edit::Delete{path}},
      {"\n\n", edit::Delete{path}},
      {"\r\n", edit::Delete{path}},
      {" \t\n", edit::Delete{path}},
      {"\xEF\xBB\xBF\n\n", edit::Write{path, "\xEF\xBB\xBF\n\n"}},
      {"# mine\n\n", edit::Write{path, "# mine\n\n"}},
  };
  // Each case installs and then plans a removal. Directly, whitespace-only text gives Delete and
  // other text is written back exactly. Through the link, the original text is written back in
  // every case.
  for (const auto& [text, expected] : cases) {
    write_file(path, text);
    install(kCodex, path);
    EXPECT_EQ(remove(kCodex, path), expected) << debug_quote(text);
    write_file(path, text);
    install(kCodex, link);
    EXPECT_EQ(remove(kCodex, link), ConfigEdit(edit::Write{link, text})) << debug_quote(text);
  }
}

TEST_F(McpConfig, CodexInstallOnBlankTextThatTomlDoesNotReadStartsFromAnEmptyDocument) {
  const fs::path path = file("config.toml");
  // These texts fail to parse as TOML, yet install treats them as blank and starts a new document.
  // remove then plans a Delete.
  for (const std::string text : {"\f\n", "\xC2\xA0\n"}) {
    write_file(path, text);
    EXPECT_TRUE(install(kCodex, path).starts_with("[mcp_servers]\n")) << debug_quote(text);
    EXPECT_EQ(remove(kCodex, path), ConfigEdit(edit::Delete{path})) << debug_quote(text);
  }
}

TEST_F(McpConfig, CodexFilesOfTheWrongShapeFailWithTheirMessages) {
  const fs::path path = file("config.toml");
  const std::string shown = display(path);
  const std::string not_a_table = " to be a TOML table or inline table.";
  // A parse error, a non-table value and an array of tables each make both install and remove
  // fail.
  const Refusal refusals[] = {
      {"a = [",
       "Codex MCP setup could not parse existing TOML configuration " + shown +
           ".: Error while parsing array: encountered end-of-file at line 1, column 6",
       "Uninstall could not parse Codex TOML configuration " + shown +
           ".: Error while parsing array: encountered end-of-file at line 1, column 6"},
      {"mcp_servers = [1]\n", "Codex MCP setup expected mcp_servers in " + shown + not_a_table,
       "Uninstall expected mcp_servers in " + shown + not_a_table},
      {"[[mcp_servers]]\n", "Codex MCP setup expected mcp_servers in " + shown + not_a_table,
       "Uninstall expected mcp_servers in " + shown + not_a_table},
  };
  expect_refused(kCodex, path, refusals);
}

// Reading and writing

TEST_F(McpConfig, ReadOptionalTellsAMissingFileFromAnUnreadableOne) {
  const fs::path path = file("config.toml");
  // A missing file reads as nullopt, not as an error.
  EXPECT_EQ(*mcp_config::read_optional(path), std::nullopt);
  // Text that is not valid UTF-8 is an error rather than a missing file, and install stops on it
  // without writing.
  write_file(path, "name = \"\xFF\"\n");
  const Result<std::optional<std::string>> result = mcp_config::read_optional(path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            "Failed to read setup file " + display(path) + ".: stream did not contain valid UTF-8");
  EXPECT_FALSE(mcp_config::install(kCodex, path, kCommand));
  EXPECT_EQ(read_file(path), "name = \"\xFF\"\n");
}

TEST_F(McpConfig, WriteReplacesTheTargetOfALinkAndCreatesMissingParents) {
  const fs::path target = file("real/config.toml");
  const fs::path link = file("config.toml");
  write_file(target, "old");
  fs::create_symlink(target, link);
  // write replaces the target's contents through the link and leaves the link in place.
  ASSERT_TRUE(mcp_config::write(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), "new");

  const fs::path fresh = file("a/b/.mcp.json");
  // Missing parents are created, and the new file gets mode 0600.
  ASSERT_TRUE(mcp_config::write(fresh, "{}\n"));
  EXPECT_EQ(read_file(fresh), "{}\n");
  EXPECT_EQ(file_mode(fresh), 0600u);
}

}  // namespace
}  // namespace tessarin
