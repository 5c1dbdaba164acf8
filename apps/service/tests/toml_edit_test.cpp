/*
 * Checks the comment-preserving TOML editor. After Document::parse, with_entry adds or replaces a
 * named entry under a table and without_entry takes it out; each returns new text, and removal
 * gives an empty optional when there is nothing to remove. Corpus tests read every fixture input
 * file and compare the result with the installed and removed directories; they also check
 * idempotence, insert-only edits and round trips. Hand-written tables cover byte-exact round
 * trips, parser error text, how the table is defined, escaping, and where the low-level scanner
 * ends each statement.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/files.hpp"
#include "text.hpp"
#include "toml_edit.hpp"
#include "toml_edit/scan.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
namespace scan = toml_edit::scan;
using test::read_file;
using toml_edit::Document;
using toml_edit::Field;
using toml_edit::TableForm;

// Each input has the outputs of installing and removing the entry beside it under the same
// name; a missing removal output means that there is nothing to remove.
const fs::path kCorpus = fs::path(TESSARIN_FIXTURES_DIR) / "toml_edit";

// Holds one field of each value kind used here: a string, a string list and booleans.
const std::vector<Field> kEntry = {
    {"command", std::string("/home/user/.local/bin/tessarin")},
    {"args", std::vector<std::string>{"mcp"}},
    {"enabled", true},
    {"required", false},
};

std::string install(const std::string& text) {
  const Result<Document> document = Document::parse(text);
  // Errors are folded into the returned text, so a corpus mismatch shows the error in the diff and
  // the loop goes on to the next file.
  if (!document) return "parse failed: " + document.error().chain();
  const Result<std::string> edited = document->with_entry("mcp_servers", "tessarin", kEntry);
  return edited ? *edited : "install failed: " + edited.error().chain();
}

std::optional<std::string> remove(const std::string& text) {
  const Result<Document> document = Document::parse(text);
  if (!document) return "parse failed: " + document.error().chain();
  const Result<std::optional<std::string>> edited =
      document->without_entry("mcp_servers", "tessarin");
  // An empty optional from without_entry passes through unchanged and an error becomes text, so
  // nullopt only ever means nothing to remove.
  return edited ? *edited : "remove failed: " + edited.error().chain();
}

std::vector<std::string> corpus() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(kCorpus / "input"))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order; sorting keeps the order of failures the same from run
  // to run.
  std::sort(names.begin(), names.end());
  return names;
}

std::string input(const std::string& name) {
  return read_file(kCorpus / "input" / name);
}

// True when `edited` is `original` with one run of bytes inserted somewhere.
bool only_inserts(std::string_view original, std::string_view edited) {
  // Takes the longest common prefix, then requires the rest of original to be a suffix of edited;
  // for example original ab and edited aXb give prefix 1 and rest b, which ends aXb, so the result
  // is true. Equal strings pass as an empty insert.
  if (edited.size() < original.size()) return false;
  std::size_t prefix = 0;
  while (prefix < original.size() && original[prefix] == edited[prefix]) ++prefix;
  return edited.ends_with(original.substr(prefix));
}

TEST(TomlEditCorpus, InstallGivesTheExpectedText) {
  for (const std::string& name : corpus())
    EXPECT_EQ(install(input(name)), read_file(kCorpus / "installed" / name)) << name;
}

TEST(TomlEditCorpus, RemoveGivesTheExpectedText) {
  for (const std::string& name : corpus()) {
    const fs::path expected = kCorpus / "removed" / name;
    EXPECT_EQ(remove(input(name)),
              fs::exists(expected) ? std::optional(read_file(expected)) : std::nullopt)
        << name;
  }
}

TEST(TomlEditCorpus, InstallIsIdempotent) {
  for (const std::string& name : corpus()) {
    const std::string once = install(input(name));
    // Installing into text that already holds the entry must return it byte for byte.
    EXPECT_EQ(install(once), once) << name;
  }
}

TEST(TomlEditCorpus, InstallOnAFileWithoutTheEntryOnlyInsertsText) {
  for (const std::string& name : corpus()) {
    const std::string original = input(name);
    // Files that already hold the entry are skipped, since replacing it may change bytes rather
    // than only add them.
    if (remove(original)) continue;
    EXPECT_TRUE(only_inserts(original, install(original))) << name;
  }
}

TEST(TomlEditCorpus, RemovingAnInstalledEntryRestoresTheFileWithoutIt) {
  // An inline table that held nothing else is dropped along with the entry.
  const std::set<std::string> table_emptied = {"inline-empty.toml"};
  for (const std::string& name : corpus()) {
    if (table_emptied.contains(name)) continue;
    const std::string original = input(name);
    // With the entry already present, removing after reinstalling must equal removing from the
    // original; without it, removal must give the original back.
    EXPECT_EQ(remove(install(original)), remove(original).value_or(original)) << name;
  }
  // The expected text keeps only the model line, so the emptied inline table is gone too.
  EXPECT_EQ(remove(install(input("inline-empty.toml"))), "model = \"o3\"\n");
}

// Files that hold no entry: installing and then removing it must give back every byte. None
// holds an empty `mcp_servers`, which goes with the entry once that leaves it empty.
TEST(TomlEdit, RemovingWhatWasInstalledGivesBackTheOriginalBytes) {
  // Inputs vary line endings, trailing white space, a missing final newline, a leading byte
  // sequence, comments, headers and existing table forms, since each of these decides where
  // install puts its text and so what remove must take back.
  const std::string texts[] = {
      "",
      "\n",
      "\n\n",
      "\r\n",
      "\r\n\r\n",
      " \t \n",
      "   ",
      "\n  \n\t",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF\n",
      "\xEF\xBB\xBF\n\n",
      "\xEF\xBB\xBF\r\n",
      "\xEF\xBB\xBF  ",
      "\xEF\xBB\xBFmodel = \"o3\"\n",
      "\xEF\xBB\xBF# settings\n",
      "model = \"o3\"",
      "model = \"o3\"   ",
      "model = \"o3\"   \n",
      "model = \"o3\"\n   ",
      "model = \"o3\"\n\n\n",
      "model = \"o3\"\r\n",
      "model = \"o3\"\r\n\r\n",
      "model = \"o3\"\r\nnote = 1\n",
      "model = \"o3\"\r\n\n",
      "model = \"o3\"\r\n  \r\n",
      "model = \"o3\" # a comment",
      "notes = '''\nfirst\n'''",
      "\n\nmodel = \"o3\"\n",
      "# only a comment\n",
      "# only a comment",
      "# a\r\n# b\r\n",
      "\n# a comment between blank lines\n\n",
      "[profiles.fast]\nmodel = \"o4-mini\"\n",
      "[profiles.fast]\nmodel = \"o4-mini\"",
      "[profiles.fast]",
      "[profiles.fast]\n\n\n",
      "[[profiles]]\nname = \"a\"\n",
      "\t[profiles.fast]\n\tmodel = \"o4-mini\"\n",
      "[a]\nx = 1\n\n# about b\n[b]\ny = 2\n",
      "[mcp_servers.docs]\ncommand = \"docs\"",
      "[mcp_servers.docs]\ncommand = \"docs\"   ",
      "[mcp_servers.docs]\ncommand = \"docs\"\n\n\n",
      "[mcp_servers.docs]\ncommand = \"docs\"\r\n",
      "[mcp_servers.docs]\ncommand = \"docs\"\n# end\n",
      "[mcp_servers.docs]\ncommand = \"docs\"\n# about other\n[other]\nx = 1\n",
      "[mcp_servers]\ndocs.command = \"docs\"\n\n\n",
      "mcp_servers.docs.command = \"docs\"",
      "mcp_servers = {docs = {command = \"docs\"}}",
      "mcp_servers = { a = 1 ,b = 2 }\n",
  };
  // remove returns an optional, and comparing it with a string also requires it to be engaged.
  for (const std::string& text : texts) EXPECT_EQ(remove(install(text)), text) << debug_quote(text);
}

TEST(TomlEdit, InvalidDocumentFailsWithTheParsersMessage) {
  const Result<Document> document = Document::parse("model = \"o3\"\nbroken = \n");
  ASSERT_FALSE(document);
  // Line and column count from 1: "broken = " is nine characters, so the newline after it is
  // column 10.
  EXPECT_EQ(document.error().chain(),
            "Error while parsing key-value pair: expected value, saw '\\n' at line 2, column 10");
}

TEST(TomlEdit, TellsHowATableIsDefined) {
  // Dotted keys count as a standard table; a plain value and an array of tables, whether inline or
  // bracketed, are Other.
  const std::pair<std::string, TableForm> cases[] = {
      {"model = 1", TableForm::Absent},
      {"[mcp_servers]", TableForm::Standard},
      {"[mcp_servers.a]", TableForm::Standard},
      {"mcp_servers.a.command = 'a'", TableForm::Standard},
      {"mcp_servers = {}", TableForm::Inline},
      {"mcp_servers = 'text'", TableForm::Other},
      {"mcp_servers = [{ a = 1 }]", TableForm::Other},
      {"[[mcp_servers]]", TableForm::Other},
  };
  for (const auto& [text, form] : cases) {
    const Result<Document> document = Document::parse(text);
    ASSERT_TRUE(document) << text;
    EXPECT_EQ(document->form_of("mcp_servers"), form) << text;
  }
}

TEST(TomlEdit, RefusesToSetAnEntryInAValueThatIsNoTable) {
  const Result<Document> document = Document::parse("mcp_servers = 'text'\n");
  ASSERT_TRUE(document);
  const Result<std::string> edited = document->with_entry("mcp_servers", "tessarin", kEntry);
  ASSERT_FALSE(edited);
  // A value that is not a table makes with_entry fail instead of rewriting the text.
  EXPECT_EQ(edited.error().chain(), "mcp_servers is not a TOML table.");
}

TEST(TomlEdit, WritesValuesThatNeedEscapesAsValidToml) {
  const Result<Document> document = Document::parse("");
  ASSERT_TRUE(document);
  const std::vector<Field> fields = {{"command", std::string("C:\\bin\\\"odd\"\ttessarin")},
                                     {"odd key", std::vector<std::string>{"a\nb", "\x01"}}};
  const Result<std::string> edited = document->with_entry("mcp servers", "tessarin", fields);
  ASSERT_TRUE(edited) << edited.error().chain();
  EXPECT_EQ(*edited,
            "[\"mcp servers\"]\n\n[\"mcp servers\".tessarin]\n"
            "command = \"C:\\\\bin\\\\\\\"odd\\\"\\ttessarin\"\n"
            "\"odd key\" = [\"a\\nb\", \"\\u0001\"]\n");
}

// Where each string and collection form ends decides where a statement ends.
TEST(TomlScan, FindsTheEndOfEveryValueForm) {
  // Cases include quotes inside multi-line strings, closing delimiters followed by extra quote
  // characters that still belong to the content, and brackets or braces that sit inside strings or
  // comments within arrays and inline tables.
  const std::string values[] = {
      R"("a \" b")",
      R"('C:\path')",
      "\"\"\"one\n\"two\"\n\"\"\"",
      R"("""ends with two quotes"""")",
      R"("""a \""" b""")",
      "'''x\n''y'''''",
      "[ 1, [2, 3], # comment\n  \"]\", { a = [']'] },\n]",
      "{ a.b = 1, 'c' = { d = \"}\" } }",
      "1979-05-27 07:32:00Z",
      "-inf",
  };
  for (const std::string& value : values) {
    // Each value sits between "key = " and a trailing comment, so a scanner that stopped early or
    // late would misplace value_end or the end of the statement.
    const std::string text = "key = " + value + " # trailing\nnext = 1\n";
    const Result<scan::Document> document = scan::scan(text);
    ASSERT_TRUE(document) << value << ": " << document.error().chain();
    ASSERT_EQ(document->statements.size(), 2u) << value;
    const scan::Statement& statement = document->statements[0];
    EXPECT_EQ(text.substr(statement.value_begin, statement.value_end - statement.value_begin),
              value);
    // The statement's end takes in the trailing comment and its newline, landing where "next"
    // begins.
    EXPECT_EQ(statement.end, text.find("next")) << value;
  }
}

}  // namespace
}  // namespace tessarin
