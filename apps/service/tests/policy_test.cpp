/*
 * Checks the two forms in which a response policy moves. As JSON it is written as an object with
 * both keys and can also be read back from a two-element array. As a TOML file it is written as
 * two lines with owner-only permissions and read back through the same field rules. Errors are
 * compared as whole chains, each link joined to the next by ": ", so the exact wording of every
 * refusal is fixed.
 */
#include <gtest/gtest.h>

#include <string>

#include "json.hpp"
#include "policy.hpp"
#include "read_outcome.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "text.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using policy::ResponsePolicy;

// Key order in the written object follows the struct, read_only first. The array form is
// positional, so [false,true] sets read_only false and network_access true.
TEST(ResponsePolicyJson, WritesBothKeysAndReadsOnlyThem) {
  EXPECT_EQ(json::to_compact(json::write(ResponsePolicy{true, false})),
            R"({"read_only":true,"network_access":false})");
  const Result<ResponsePolicy> from_array = json::read_text<ResponsePolicy>("[false,true]");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, (ResponsePolicy{false, true}));

  // One row per refusal: a missing key, an unknown key named alongside the two accepted ones, a
  // non-boolean value, a repeated key, and arrays that are one short or one long.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"read_only":true})", "missing field `network_access`"},
      {R"({"read_only":true,"network_access":false,"extra":false})",
       "unknown field `extra`, expected `read_only` or `network_access`"},
      {R"({"read_only":1,"network_access":false})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"read_only":true,"read_only":true,"network_access":false})",
       "duplicate field `read_only`"},
      {R"([true])", "invalid length 1, expected struct ResponsePolicy with 2 elements"},
      {R"([true,false,true])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(test::read_outcome<ResponsePolicy>(text), message) << text;
}

// The policy goes under a "state" subdirectory that does not exist yet, so the write must create
// the parent before the file.
TEST(ResponsePolicyFile, WritesTwoLinesPrivately) {
  test::TempDir dir;
  const fs::path path = dir.path() / "state/config.toml";
  ASSERT_TRUE((ResponsePolicy{true, false}.write(path)));
  EXPECT_EQ(test::read_file(path), "read_only = true\nnetwork_access = false\n");
  EXPECT_EQ(test::file_mode(path), 0600u);
  const Result<ResponsePolicy> read = ResponsePolicy::read(path);
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(*read, (ResponsePolicy{true, false}));
}

TEST(ResponsePolicyFile, ReadFailures) {
  test::TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  // A missing file gives a message naming the path, and the chain keeps the operating system's
  // not-found error.
  const Result<ResponsePolicy> missing = ResponsePolicy::read(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Failed to read tessarin policy file " + display(path) + ".");
  EXPECT_TRUE(missing.error().has_io(std::errc::no_such_file_or_directory));

  // Every TOML failure shares this prefix. The cause after ": " is the field-level reason, and for
  // type errors it names the offending key.
  const std::string parse_failure =
      "Failed to parse tessarin policy file " + display(path) + " as TOML.: ";
  // A TOML date and a table header named read_only both reach the field as a map, so they share
  // one message.
  const std::pair<std::string, std::string> cases[] = {
      {"read_only = true\n", "missing field `network_access`"},
      {"read_only = true\nnetwork_access = false\nshare = true\n",
       "unknown field `share`, expected `read_only` or `network_access`"},
      {"read_only = \"yes\"\nnetwork_access = false\n",
       R"(invalid type: string "yes", expected a boolean for key `read_only`)"},
      {"read_only = 1979-05-27\nnetwork_access = false\n",
       "invalid type: map, expected a boolean for key `read_only`"},
      {"[read_only]\nnetwork_access = false\n",
       "invalid type: map, expected a boolean for key `read_only`"},
  };
  for (const auto& [text, cause] : cases) {
    test::write_file(path, text);
    const Result<ResponsePolicy> result = ResponsePolicy::read(path);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().chain(), parse_failure + cause);
  }

  // A repeated TOML key is refused by the parser before any field is checked. Only the prefix and
  // the line of the second occurrence are checked, not the exact wording.
  test::write_file(path, "read_only = true\nread_only = true\nnetwork_access = false\n");
  const Result<ResponsePolicy> repeated = ResponsePolicy::read(path);
  ASSERT_FALSE(repeated);
  EXPECT_TRUE(repeated.error().chain().starts_with(parse_failure)) << repeated.error().chain();
  EXPECT_NE(repeated.error().chain().find("line 2"), std::string::npos) << repeated.error().chain();
}

// A regular file sits where the parent directory should be, so creating it fails. The error names
// the policy file first, then the directory step.
TEST(ResponsePolicyFile, WriteFailureNamesTheFile) {
  test::TempDir dir;
  test::write_file(dir.path() / "file", "x");
  const fs::path path = dir.path() / "file/config.toml";
  const Result<void> result = ResponsePolicy{}.write(path);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().chain().starts_with("Failed to write tessarin policy file " +
                                                 display(path) + ".: Failed to create directory "))
      << result.error().chain();
}

}  // namespace
}  // namespace tessarin
