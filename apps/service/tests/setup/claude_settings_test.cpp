/*
 * Exercises the plan-then-apply edits to a settings file under a temporary home. Accepting adds
 * the crossSessionInbound key and records that the key is ours. Forgetting removes the key only
 * while that record holds, and a value the user set is left alone. Each edit is first planned,
 * where an empty plan means nothing to do, and then applied, which reports the path written or
 * nothing. The recorded flag is read back after each step to check it follows the outcome,
 * including after failed reads and writes.
 */
#include <gtest/gtest.h>

#include "paths/installation_record.hpp"
#include "setup/claude_settings.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "text.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
namespace claude_settings = setup::claude_settings;
using test::read_file;
using test::write_file;

class ClaudeSettings : public ::testing::Test {
 protected:
  const fs::path& home() const { return home_.path(); }
  fs::path settings() const { return home() / ".claude/settings.json"; }

  // After recording a test failure, the flag counts as false when it cannot be read.
  bool flag() const {
    const Result<bool> accepted = paths::claude_pings_accepted_from_home(home());
    EXPECT_TRUE(accepted) << accepted.error().chain();
    return accepted && *accepted;
  }

  // Plans and applies; gives the written path as text, "unwritten" or "no edit".
  std::string accept() const { return carry_out(claude_settings::plan_accept(home())); }
  std::string forget() const { return carry_out(claude_settings::plan_forget(home())); }

 private:
  // A failed or empty plan gives "no edit". An applied edit that wrote no file, but may still have
  // changed the flag, gives "unwritten".
  std::string carry_out(const Result<std::optional<claude_settings::Edit>>& plan) const {
    EXPECT_TRUE(plan) << plan.error().chain();
    if (!plan || !*plan) return "no edit";
    const Result<std::optional<fs::path>> written = (*plan)->apply(home());
    EXPECT_TRUE(written) << written.error().chain();
    return written && *written ? written->value().string() : "unwritten";
  }

  test::TempHome home_;
};

TEST_F(ClaudeSettings, AcceptCreatesTheFileAndForgetTakesTheKeyOutAgain) {
  EXPECT_EQ(accept(), settings().string());
  // The file is written with two-space indentation and a trailing newline. The second accept finds
  // the key already ours and plans nothing.
  EXPECT_EQ(read_file(settings()), "{\n  \"crossSessionInbound\": \"accept\"\n}\n");
  EXPECT_TRUE(flag());
  EXPECT_EQ(accept(), "no edit");

  EXPECT_EQ(forget(), settings().string());
  EXPECT_EQ(read_file(settings()), "{}\n");
  EXPECT_FALSE(flag());
  EXPECT_EQ(forget(), "no edit");
}

// Accept appends the new key after the existing ones. Forget removes the key by moving the last
// key, "x", into its slot, so "x" lands before "env".
TEST_F(ClaudeSettings, OtherKeysKeepTheirOrderAndTheLastTakesTheFreedPlace) {
  write_file(settings(), R"({"model": "opus", "env": {"A": "1"}})");
  EXPECT_EQ(accept(), settings().string());
  EXPECT_EQ(read_file(settings()),
            "{\n  \"model\": \"opus\",\n  \"env\": {\n    \"A\": \"1\"\n  },\n"
            "  \"crossSessionInbound\": \"accept\"\n}\n");
  write_file(settings(),
             R"({"model": "opus", "crossSessionInbound": "accept", "env": {}, "x": 1})");
  EXPECT_EQ(forget(), settings().string());
  EXPECT_EQ(read_file(settings()), "{\n  \"model\": \"opus\",\n  \"x\": 1,\n  \"env\": {}\n}\n");
}

// Even "accept" is not taken as ours when the user set it. Neither edit is planned, and the file
// stays byte for byte as written.
TEST_F(ClaudeSettings, AValueTheUserSetIsNeverTouched) {
  for (const char* user_value : {R"("accept")", R"("deny")", "true"}) {
    const std::string text = std::string(R"({"crossSessionInbound": )") + user_value + "}";
    write_file(settings(), text);
    EXPECT_EQ(accept(), "no edit") << user_value;
    EXPECT_FALSE(flag());
    EXPECT_EQ(forget(), "no edit");
    EXPECT_EQ(read_file(settings()), text);
  }
}

// When the user has changed the value to "deny" or deleted the file, forget writes nothing but
// still clears the flag.
TEST_F(ClaudeSettings, ForgetClearsTheFlagWhenTheUserChangedOrDeletedTheSetting) {
  ASSERT_EQ(accept(), settings().string());
  write_file(settings(), R"({"crossSessionInbound": "deny"})");
  EXPECT_EQ(forget(), "unwritten");
  EXPECT_EQ(read_file(settings()), R"({"crossSessionInbound": "deny"})");
  EXPECT_FALSE(flag());

  fs::remove(settings());
  ASSERT_EQ(accept(), settings().string());
  fs::remove(settings());
  EXPECT_EQ(forget(), "unwritten");
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_FALSE(flag());
}

// Whitespace alone reads as an empty object. Each refusal below also stops plan_accept with the
// same chain and leaves the file untouched.
TEST_F(ClaudeSettings, ReadsBlankAsEmptyAndRefusesWhatIsNoObject) {
  write_file(settings(), " \n\t");
  const Result<json::Value> blank = claude_settings::read(settings());
  ASSERT_TRUE(blank) << blank.error().chain();
  EXPECT_EQ(*blank, json::Value::object());

  struct Row {
    std::string text;
    std::string message;
  };
  const std::string shown = display(settings());
  const Row rows[] = {
      {"[]", "Claude settings " + shown + " are not a JSON object."},
      {"{\"a\": ", "Failed to parse Claude settings " + shown + ".: "},
      {"\xff", "Failed to read " + shown + ".: "},
  };
  for (const Row& row : rows) {
    write_file(settings(), row.text);
    const Result<json::Value> read = claude_settings::read(settings());
    ASSERT_FALSE(read) << row.text;
    EXPECT_TRUE(read.error().chain().starts_with(row.message)) << read.error().chain();
    const Result<std::optional<claude_settings::Edit>> plan = claude_settings::plan_accept(home());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().chain(), read.error().chain());
    EXPECT_EQ(read_file(settings()), row.text);
  }
  EXPECT_FALSE(flag());
}

// The edit is built directly, with a target under a regular file, so apply fails and the flag must
// stay false.
TEST_F(ClaudeSettings, AFailedWriteLeavesTheFlagFalse) {
  write_file(home() / "blocked", "a file where a directory should be");
  const claude_settings::Edit edit{home() / "blocked" / "settings.json",
                                   json::Value{{"crossSessionInbound", "accept"}}, true};
  ASSERT_FALSE(edit.apply(home()));
  EXPECT_FALSE(flag());
}

}  // namespace
}  // namespace tessarin
