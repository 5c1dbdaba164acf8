#include "client_log/record.hpp"

#include <gtest/gtest.h>

#include "clock.hpp"

namespace tessarin::client_log::record {
namespace {

// Pins the clock for the line's time stamp.
class RecordTest : public ::testing::Test {
 protected:
  RecordTest() { clock::set_now_for_testing(1709622489123.9); }
  ~RecordTest() override { clock::set_now_for_testing(std::nullopt); }
};

Record info(std::string_view scope, std::string_view msg, Fields fields = {}) {
  return record(kInfo, scope, msg, "main", std::move(fields), "0.14.0+5b724db", "s1");
}

TEST_F(RecordTest, WritesTheLineKeysThenTheSurvivingFieldsInOrder) {
  Fields fields;
  fields["zeta"] = 2;
  fields["level"] = 9;
  fields["alpha"] = "a";
  fields["apiKey"] = "k";
  fields["nothing"] = nullptr;
  fields["zeta"] = 1.0;  // replaced in place
  const Record made = info("app", "Session started.", std::move(fields));
  EXPECT_EQ(made.line,
            R"({"t":"2024-03-05T07:08:09.123Z","level":3,"msg":"Session started.","scope":"app",)"
            R"("source":"main","version":"0.14.0+5b724db","session":"s1","zeta":1.0,"alpha":"a"})"
            "\n");
  EXPECT_FALSE(made.fingerprint);
}

TEST_F(RecordTest, KeepsOnlyPlainScopes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "app"},
      {std::string(49, 'a'), "app"},
      {"-lead", "app"},
      {"two words", "app"},
      {"caf\u00E9", "app"},
      {std::string(48, 'a'), std::string(48, 'a')},
      {"tessarin.net-2_x", "tessarin.net-2_x"},
  };
  for (const auto& [scope, expected] : cases)
    EXPECT_EQ(Json::parse(info(scope, "m").line)["scope"], expected) << scope;
}

TEST_F(RecordTest, RedactsAndBoundsMessageAndSource) {
  const Record made = record(kWarning, "app", "login as jane@example.com " + std::string(250, 'x'),
                             "main /Users/jane/src/app.rs:1", {}, "v", "s");
  const Json line = Json::parse(made.line);
  const std::string msg = line["msg"];
  EXPECT_TRUE(msg.starts_with("login as [email] xxx")) << msg;
  EXPECT_TRUE(msg.ends_with(" [+67 chars]")) << msg;
  EXPECT_EQ(line["source"], "main ~/src/app.rs:1");
}

TEST_F(RecordTest, CriticalRecordsCarryAFingerprintOfTheProblem) {
  Fields fields;
  fields["error"] =
      Json::object({{"name", "Timeout"}, {"message", "timeout after 30s on port 8080"}});
  const Record critical = record(kCritical, "net", "Request failed.", "main", fields, "v", "s");
  EXPECT_EQ(critical.fingerprint, "net\nRequest failed.\nTimeout\ntimeout after # on port #");

  EXPECT_EQ(record(kCritical, "bad scope", "Panic.", "main", {}, "v", "s").fingerprint,
            "app\nPanic.\n\n");
  EXPECT_FALSE(record(kError, "net", "Request failed.", "main", fields, "v", "s").fingerprint);
}

TEST_F(RecordTest, IllFormedUtf8NeverBreaksTheLine) {
  Fields fields;
  fields["bad\xFF"] = 1;
  const Record made = record(kInfo, "app", "m", "main", std::move(fields), "v\xFE", "s");
  const Json line = Json::parse(made.line);
  EXPECT_EQ(line["version"], "v\uFFFD");
  EXPECT_EQ(line["bad\uFFFD"], 1);
}

}  // namespace
}  // namespace tessarin::client_log::record
