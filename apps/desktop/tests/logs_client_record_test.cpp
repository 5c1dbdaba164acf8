#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "json.hpp"
#include "logs/client_record.hpp"
#include "support/client_log_child.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop::logs {
namespace {

// Parsed as the bridge leaves arguments, but keeping a repeated key so that the reader
// itself has to refuse it.
json::Value parse(std::string_view text) {
  Result<json::Value> value = json::parse_strict(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(ClientRecord, RefusesEverythingOutsideTheRecord) {
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"level":300,"msg":"m","scope":"ui"})", "invalid value: integer `300`, expected u8"},
      {R"({"level":-1,"msg":"m","scope":"ui"})", "invalid value: integer `-1`, expected u8"},
      {R"({"level":2.5,"msg":"m","scope":"ui"})",
       "invalid type: floating point `2.5`, expected u8"},
      {R"({"level":"1","msg":"m","scope":"ui"})", R"(invalid type: string "1", expected u8)"},
      {R"({"level":1,"msg":"m","scope":"ui","extra":1})",
       "unknown field `extra`, expected one of `level`, `msg`, `scope`, `source`, `error`"},
      {R"({"level":1,"msg":"m","msg":"n","scope":"ui"})", "duplicate field `msg`"},
      {R"({"level":1,"scope":"ui"})", "missing field `msg`"},
      {R"({"msg":"m"})", "missing field `level`"},
      {R"({"level":1,"msg":"m","scope":"ui","source":7})",
       "invalid type: integer `7`, expected a string"},
      {R"({"level":1,"msg":"m","scope":"ui","error":{"name":"E"}})", "missing field `message`"},
      {R"({"level":1,"msg":"m","scope":"ui","error":{"name":"E","message":"x","line":3}})",
       "unknown field `line`, expected one of `name`, `message`, `stack`"},
      {R"({"level":1,"msg":"m","scope":"ui","error":{"name":"E","name":"F","message":"x"}})",
       "duplicate field `name`"},
      {R"([1,"m","ui",null])", "invalid length 4, expected struct ClientRecord with 5 elements"},
      {R"([1,"m","ui",null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"("m")", R"(invalid type: string "m", expected struct ClientRecord)"},
  };
  for (const auto& [text, message] : refused) {
    const Result<ClientRecord> record = read_client_record(parse(text));
    ASSERT_FALSE(record) << text;
    EXPECT_EQ(record.error().chain(), message) << text;
  }
}

TEST(ClientRecord, ForwardsFiveEntriesWithTheRendererSource) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"scope":"ui","msg":"hello","level":1})",
       R"({"level":1,"msg":"hello","scope":"ui","source":"renderer","error":null})"},
      {R"({"level":7,"msg":"m","scope":"ui","source":"views/live","error":null})",
       R"({"level":7,"msg":"m","scope":"ui","source":"renderer views/live","error":null})"},
      {R"({"level":0,"msg":"m","scope":"ui","source":""})",
       R"({"level":0,"msg":"m","scope":"ui","source":"renderer ","error":null})"},
      {R"({"level":1,"msg":"m","scope":"ui","error":{"message":"x is 1","name":"TypeError"}})",
       R"({"level":1,"msg":"m","scope":"ui","source":"renderer",)"
       R"("error":{"name":"TypeError","message":"x is 1","stack":null}})"},
      {R"([2,"m","ui",null,["E","x","at f"]])",
       R"({"level":2,"msg":"m","scope":"ui","source":"renderer",)"
       R"("error":{"name":"E","message":"x","stack":"at f"}})"},
  };
  for (const auto& [text, forwarded] : cases) {
    const Result<ClientRecord> record = read_client_record(parse(text));
    ASSERT_TRUE(record) << text << ": " << record.error().chain();
    EXPECT_EQ(json::to_compact(forwarded_record(*record)), forwarded) << text;
  }
}

TEST(ClientRecord, ReachesTheDesktopLogAndARefusedOneWritesNothing) {
  const test::TempDir dir;
  const std::filesystem::path logs = dir.path() / "logs";
  const bool clean = test::run_with_client_log(logs, [&] {
    std::string outcomes;
    for (const std::string_view text :
         {R"({"level":7,"msg":"page failed","scope":"ui","source":"live",)"
          R"("error":{"name":"TypeError","message":"x is undefined"}})",
          R"({"level":1,"msg":"refused","scope":"ui","extra":true})"}) {
      outcomes += client_log(json::parse_strict(text).value()) ? "ok\n" : "refused\n";
    }
    test::write_file(dir.path() / "outcomes", outcomes);
  });
  ASSERT_TRUE(clean);
  EXPECT_EQ(test::read_file(dir.path() / "outcomes"), "ok\nrefused\n");

  std::istringstream lines(test::read_file(logs / "desktop.jsonl"));
  std::vector<json::Value> records;
  for (std::string line; std::getline(lines, line);) records.push_back(json::Value::parse(line));
  ASSERT_EQ(records.size(), 2u);  // the start-up record, then the page's
  const json::Value& page = records[1];
  EXPECT_EQ(page["level"], 3);
  EXPECT_EQ(page["msg"], "page failed");
  EXPECT_EQ(page["scope"], "ui");
  EXPECT_EQ(page["source"], "renderer live");
  EXPECT_EQ(page["error"]["name"], "TypeError");
  EXPECT_EQ(page["error"]["message"], "x is undefined");
}

}  // namespace
}  // namespace tessarin::desktop::logs
