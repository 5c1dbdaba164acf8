/*
 * Tests the json module: reading and writing records declared through json_record, strict parsing,
 * compact and pretty output, swap_remove, the u32 range and enum reading. Sample is read in object
 * form and, since it accepts the array form, as a positional array too; Plain, without that form,
 * must refuse arrays. Failures are compared as exact error chains through expect_read or
 * test::read_outcome, and record reads must also have root kind Json.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json.hpp"
#include "read_outcome.hpp"
#include "runtime/records.hpp"
#include "text.hpp"

namespace tessarin {
namespace {

struct Sample {
  std::string name;
  std::optional<double> at;
  std::uint64_t count = 7;

  bool operator==(const Sample&) const = default;
};

// The description is found through the Tag argument. "name" is a required field, and "at" is
// optional and reads as nullopt when missing or null. "count" is defaulted and keeps 7 when
// missing, but null does not count as missing for it.
constexpr auto json_record(json::Tag<Sample>) {
  return json::record("Sample", json::ArrayForm::accept, json::field<&Sample::name>("name"),
                      json::field<&Sample::at>("at"), json::defaulted<&Sample::count>("count"));
}

// A record without the array form.
struct Plain {
  std::string name;
};

constexpr auto json_record(json::Tag<Plain>) {
  return json::record("Plain", json::field<&Plain::name>("name"));
}

// A read either gives this record or fails with this text.
using Outcome = std::variant<Sample, std::string>;

struct ReadCase {
  std::string text;
  Outcome outcome;
};

// The variant picks which half runs: a Sample must be read equal, and a string must match the
// whole error chain.
void expect_read(const ReadCase& read_case) {
  const Result<Sample> result = json::read_text<Sample>(read_case.text);
  if (const auto* expected = std::get_if<Sample>(&read_case.outcome)) {
    ASSERT_TRUE(result) << read_case.text << ": " << result.error().chain();
    EXPECT_EQ(*result, *expected) << read_case.text;
  } else {
    ASSERT_FALSE(result) << read_case.text;
    EXPECT_EQ(result.error().chain(), std::get<std::string>(read_case.outcome)) << read_case.text;
    EXPECT_EQ(result.error().root_kind(), ErrorKind::Json);
  }
}

TEST(JsonRecord, ObjectForm) {
  // Fields may come in any order, and unknown keys are skipped even when nested or repeated. Known
  // keys fail on a repeat even if the first value was null. An integer is accepted for f64, but
  // 1.0 is refused for u64, and -1 is an invalid value rather than a wrong type.
  const ReadCase cases[] = {
      {R"({"name":"a","at":1.5,"count":3})", Sample{"a", 1.5, 3}},
      {R"({"count":3,"at":2,"name":"a"})", Sample{"a", 2.0, 3}},
      {R"({"name":"a","extra":{"deep":[1,{"name":5}]}})", Sample{"a", std::nullopt, 7}},
      {R"({"extra":1,"extra":2,"name":"a"})", Sample{"a", std::nullopt, 7}},
      {R"({"name":"a","at":null})", Sample{"a", std::nullopt, 7}},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"name":"a","at":null,"at":1})", "duplicate field `at`"},
      {R"({"at":1})", "missing field `name`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","at":"1"})", R"(invalid type: string "1", expected f64)"},
      {R"({"name":"a","at":true})", "invalid type: boolean `true`, expected f64"},
      {R"({"name":"a","count":null})", "invalid type: null, expected u64"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"a","count":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"name":["a"]})", "invalid type: sequence, expected a string"},
      // the first failure in document order is the one reported
      {R"({"at":"x","name":"a","name":"b"})", R"(invalid type: string "x", expected f64)"},
  };
  for (const ReadCase& read_case : cases) expect_read(read_case);
}

TEST(JsonRecord, ArrayFormAndOtherValues) {
  // Array elements are taken in declaration order, name, at, count. The trailing defaulted count
  // may be left out, as ["a",null] shows, but fewer elements still report that 3 were expected,
  // and more than 3 fail.
  const ReadCase cases[] = {
      {R"(["a",null])", Sample{"a", std::nullopt, 7}},
      {R"(["a",1,2])", Sample{"a", 1.0, 2}},
      {R"(["a"])", "invalid length 1, expected struct Sample with 3 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 3 elements"},
      {R"(["a",null,1,2])", "invalid length 4, expected fewer elements in array"},
      {R"([1,null])", "invalid type: integer `1`, expected a string"},
      {R"("a")", R"(invalid type: string "a", expected struct Sample)"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"(12)", "invalid type: integer `12`, expected struct Sample"},
  };
  for (const ReadCase& read_case : cases) expect_read(read_case);

  // Without ArrayForm::accept, a sequence is a type error for the whole record.
  const Result<Plain> plain = json::read_text<Plain>(R"(["a"])");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().chain(), "invalid type: sequence, expected struct Plain");
}

TEST(JsonParse, AcceptsOneValueWithWhiteSpaceAround) {
  // Spaces, tabs, CR and LF are all accepted around the value.
  expect_read({" \t\r\n{\"name\":\"a\"}\n\n", Sample{"a", std::nullopt, 7}});
}

TEST(JsonParse, RefusesWhatIsNotExactlyOneValue) {
  // Columns count from 1 and point at the first offending character: in `{"name":"a"} x` the x is
  // the 14th character, so the error is at column 14.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
      {"{\"name\":\"a\"}\n{}", "trailing characters at line 2 column 1"},
      {R"(1 2)", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"1e400", "number overflow parsing '1e400' at line 1 column 5"},
      {"[1,]",
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a "
       "literal at line 1 column 4"},
  };
  for (const auto& [text, message] : cases) {
    const Result<json::Value> result = json::parse_strict(text);
    ASSERT_FALSE(result) << debug_quote(text);
    EXPECT_EQ(result.error().chain(), message) << debug_quote(text);
  }
  // For these inputs only the location suffix of the message is checked.
  for (const std::string text : {"", "{", "{\"a\":1,}", "[1 2]", "// c\n1", "\"\xFF\"", "nul"}) {
    const Result<json::Value> result = json::parse_strict(text);
    ASSERT_FALSE(result) << debug_quote(text);
    EXPECT_NE(result.error().chain().find(" at line "), std::string::npos)
        << result.error().chain();
  }
}

TEST(JsonParse, CapsNesting) {
  // Nesting exactly kMaxDepth deep must still parse.
  const std::string deepest_allowed =
      std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  EXPECT_TRUE(json::parse_strict(deepest_allowed));

  // The 2 MiB line of '[' fails at column 129, near the start, rather than after the whole line is
  // read.
  const std::string line(2 * 1024 * 1024, '[');
  const Result<json::Value> result = json::parse_strict(line);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonParse, RepeatedKeys) {
  // By default repeated keys are kept, so the object holds 3 members and writes back the same
  // text. With last_wins, "a" takes its last value but stays in the position of its first
  // appearance, ahead of "b".
  const std::string text = R"({"a":1,"b":0,"a":{"x":[1]}})";
  const Result<json::Value> kept = json::parse_strict(text);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 3u);
  EXPECT_EQ(json::to_compact(*kept), text);

  const Result<json::Value> last = json::parse_strict(text, json::RepeatedKeys::last_wins);
  ASSERT_TRUE(last);
  EXPECT_EQ(json::to_compact(*last), R"({"a":{"x":[1]},"b":0})");
}

TEST(JsonWrite, RecordInDeclarationOrderWithNullsAndWholeDoubles) {
  // Fields are written in declaration order and nullopt is written as null. Whole doubles keep
  // ".0", and a large double is written in full rather than with an exponent.
  EXPECT_EQ(json::to_compact(json::write(Sample{"a", 5.0, 1})),
            R"({"name":"a","at":5.0,"count":1})");
  EXPECT_EQ(json::to_compact(json::write(Sample{"a\"\n", std::nullopt, 0})),
            R"({"name":"a\"\n","at":null,"count":0})");
  EXPECT_EQ(json::to_compact(json::write(Sample{"a", 1712345678901.5, 1})),
            R"({"name":"a","at":1712345678901.5,"count":1})");
}

TEST(JsonWrite, PrettyUsesTwoSpacesAndEndsWithALineFeed) {
  // Empty objects and arrays stay on one line as {} and [], nesting adds two spaces per level, and
  // 2.0 keeps its decimal.
  const json::Value value = *json::parse_strict(R"({"a":[1,{"b":null}],"c":{},"d":[],"e":2.0})");
  EXPECT_EQ(json::to_pretty(value),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n"
            "  \"d\": [],\n  \"e\": 2.0\n}\n");
}

TEST(JsonWrite, TextThatIsNotUtf8IsReplaced) {
  // A byte that is not UTF-8 is replaced in the written string instead of failing the write.
  EXPECT_EQ(json::to_compact(json::Value("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonSwapRemove, MovesTheLastMemberIntoThePlace) {
  // Removing "b" moves the last member "d" into its place, so "d" now comes before "c". The
  // removed value is returned.
  json::Value object = *json::parse_strict(R"({"a":1,"b":2,"c":3,"d":4})");
  EXPECT_EQ(json::swap_remove(object, "b"), json::Value(2));
  EXPECT_EQ(json::to_compact(object), R"({"a":1,"d":4,"c":3})");
  EXPECT_EQ(json::swap_remove(object, "c"), json::Value(3));
  EXPECT_EQ(json::to_compact(object), R"({"a":1,"d":4})");
  // A missing key, or a value that is not an object, gives nullopt and leaves the value unchanged.
  EXPECT_EQ(json::swap_remove(object, "x"), std::nullopt);
  EXPECT_EQ(json::to_compact(object), R"({"a":1,"d":4})");

  json::Value array = json::Value::array({1});
  EXPECT_EQ(json::swap_remove(array, "a"), std::nullopt);
}

TEST(JsonNumbers, UnsignedThirtyTwoBitsTakesExactlyItsRange) {
  EXPECT_EQ(json::read_text<std::uint32_t>("0"), 0u);
  EXPECT_EQ(json::read_text<std::uint32_t>("4294967295"), 4294967295u);
  // a value built in code holds a non-negative number as signed
  EXPECT_EQ(json::read<std::uint32_t>(json::Value(std::int64_t{7})), 7u);
  // The failures are one above the maximum, a negative value, a floating point number and a
  // string, each with its own message.
  const std::pair<std::string, std::string> failures[] = {
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {R"("1")", R"(invalid type: string "1", expected u32)"},
  };
  for (const auto& [text, message] : failures)
    EXPECT_EQ(test::read_outcome<std::uint32_t>(text), message) << text;
}

TEST(JsonEnum, ReadsANameOrASingleKeyMapWithNull) {
  using runtime::PingKind;
  using runtime::RuntimeStatus;
  // A variant reads from its exact name or from a map with that single key and a null value. Names
  // are case-sensitive, and a map with zero or two keys is refused.
  EXPECT_EQ(json::read_text<PingKind>(R"("ask")"), PingKind::ask);
  EXPECT_EQ(json::read_text<PingKind>(R"({"ping":null})"), PingKind::ping);
  const std::pair<std::string, std::string> failures[] = {
      {R"("ASK")", "unknown variant `ASK`, expected `ask` or `ping`"},
      {R"({"pong":null})", "unknown variant `pong`, expected `ask` or `ping`"},
      {R"({"ask":null,"ping":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"ask":1})", "invalid type: integer `1`, expected unit"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
  };
  for (const auto& [text, message] : failures)
    EXPECT_EQ(test::read_outcome<PingKind>(text), message) << text;
  // With three variants the message lists them as "one of"; with two it joins them with "or".
  EXPECT_EQ(test::read_outcome<RuntimeStatus>(R"("busy")"),
            "unknown variant `busy`, expected one of `idle`, `working`, `error`");
}

}  // namespace
}  // namespace tessarin
