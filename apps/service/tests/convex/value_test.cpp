/*
 * Tests the JSON encoding of BackendValue and of timestamps. encode with json::to_compact writes a
 * value, and json::parse_strict with decode reads it back. Nulls, booleans, strings, arrays,
 * objects and ordinary floats are plain JSON. Int64 values, negative zero, the infinities, NaN and
 * byte strings go in one-key objects "$integer", "$float" and "$bytes" holding Base64. read_back
 * chains parsing, decoding and writing, so comparing its text checks the round trip and shows
 * errors from either stage.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "convex/value.hpp"
#include "json.hpp"

namespace tessarin::convex {
namespace {

using Object = BackendValue::Object;
using Array = BackendValue::Array;
using Bytes = BackendValue::Bytes;

std::string written(const BackendValue& value) {
  return json::to_compact(encode(value));
}

// What reading `text` gives, written again; or the error.
std::string read_back(std::string_view text) {
  const Result<json::Value> parsed = json::parse_strict(text);
  // No case below carries this prefix, so all their errors, duplicate members included, come from
  // decode.
  if (!parsed) return "parse: " + parsed.error().chain();
  const Result<BackendValue> value = decode(*parsed);
  return value ? written(*value) : value.error().chain();
}

struct Encoding {
  BackendValue value;
  std::string text;
};

// Each value is written as this text, and the text reads back as the same value (the encoding
// is one-to-one, so reading back to the same text is reading the same value; NaN included).
TEST(BackendValue, EncodesBothWays) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // Whole floats are still written with a decimal point ("100.0"), which keeps them apart from
  // integers. Bytes use padded standard Base64, so four bytes take "AAEC/w==". Object keys are
  // sorted bytewise at every depth.
  const Encoding cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {"text \"quoted\"", R"("text \"quoted\"")"},
      {std::int64_t{0}, R"({"$integer":"AAAAAAAAAAA="})"},
      {std::int64_t{1}, R"({"$integer":"AQAAAAAAAAA="})"},
      {std::int64_t{-1}, R"({"$integer":"//////////8="})"},
      {std::numeric_limits<std::int64_t>::max(), R"({"$integer":"/////////38="})"},
      {std::numeric_limits<std::int64_t>::min(), R"({"$integer":"AAAAAAAAAIA="})"},
      {100.0, "100.0"},
      {1.5, "1.5"},
      {0.0, "0.0"},
      {-2.5e-300, "-2.5e-300"},
      {-0.0, R"({"$float":"AAAAAAAAAIA="})"},
      {kInfinity, R"({"$float":"AAAAAAAA8H8="})"},
      {-kInfinity, R"({"$float":"AAAAAAAA8P8="})"},
      {std::numeric_limits<double>::quiet_NaN(), R"({"$float":"AAAAAAAA+H8="})"},
      {Bytes{}, R"({"$bytes":""})"},
      {Bytes{0, 1, 2, 255}, R"({"$bytes":"AAEC/w=="})"},
      {Array{}, "[]"},
      {Array{std::int64_t{1}, "a", nullptr, Array{1.5}},
       R"([{"$integer":"AQAAAAAAAAA="},"a",null,[1.5]])"},
      {Object{}, "{}"},
      // keys in byte order: upper case before lower case, UTF-8 after ASCII
      {Object{{"b", 1.0},
              {"\xC3\xA9", true},
              {"a", Object{{"d", nullptr}, {"c", Array{}}}},
              {"B", "x"}},
       R"({"B":"x","a":{"c":[],"d":null},"b":1.0,"é":true})"},
      // a single "$" key that is not a special form is an ordinary object
      {Object{{"$other", std::int64_t{1}}}, R"({"$other":{"$integer":"AQAAAAAAAAA="}})"},
  };
  for (const Encoding& encoding : cases) {
    EXPECT_EQ(written(encoding.value), encoding.text);
    EXPECT_EQ(read_back(encoding.text), encoding.text);
  }
}

TEST(BackendValue, ReadingNormalisesNumbersAndKeyOrder) {
  // A number too large for any integer, such as 18446744073709551615, reads as the nearest double.
  // A "$integer" key beside another key is an ordinary string member. A NaN other than the default
  // one keeps its "$float" form.
  const std::pair<std::string, std::string> cases[] = {
      // every JSON number is a float
      {"1", "1.0"},
      {"-5", "-5.0"},
      {"1e2", "100.0"},
      {"18446744073709551615", "1.8446744073709552e+19"},
      {R"({"b":1,"a":{"d":null,"c":[2]}})", R"({"a":{"c":[2.0],"d":null},"b":1.0})"},
      // the special forms need an object with exactly one key
      {R"({"x":1,"$integer":"AQAAAAAAAAA="})", R"({"$integer":"AQAAAAAAAAA=","x":1.0})"},
      // a zero may come in the special form; its sign and a NaN's payload are kept
      {R"({"$float":"AAAAAAAAAAA="})", "0.0"},
      {R"({"$float":"AQAAAAAA+H8="})", R"({"$float":"AQAAAAAA+H8="})"},
  };
  for (const auto& [text, canonical] : cases) EXPECT_EQ(read_back(text), canonical) << text;
}

TEST(BackendValue, RefusesMalformedSpecialForms) {
  // Base64 must be padded and use only the standard alphabet. Lengths are checked after decoding:
  // twelve characters give nine bytes and fail the eight-byte rule. A "$float" holding a value a
  // plain number can carry, such as 1 or 1.5, is refused, so each value has one encoding. An error
  // inside a nested array or object fails the whole value.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"$integer":"AAAAAAAAAA=="})", "Int64 must be exactly eight bytes"},
      {R"({"$integer":"AAAAAAAAAAAA"})", "Int64 must be exactly eight bytes"},
      {R"({"$integer":"AQAAAAAAAAA"})", R"(Invalid Base64 in "$integer")"},
      {R"({"$integer":"AQAAAAAAAA-="})", R"(Invalid Base64 in "$integer")"},
      {R"({"$integer":1})", "invalid type: integer `1`, expected a Base64 string"},
      {R"({"$float":"AAAAAA=="})", "Float64 must be exactly eight bytes"},
      {R"({"$float":"AAAAAAAA8D8="})", "Float64 1 should be encoded as a number"},
      {R"({"$float":"AAAAAAAA+D8="})", "Float64 1.5 should be encoded as a number"},
      {R"({"$bytes":"A"})", R"(Invalid Base64 in "$bytes")"},
      {R"({"$bytes":"éé"})", R"(Invalid Base64 in "$bytes")"},
      {R"({"$integer":"ééééAAA="})", R"(Invalid Base64 in "$integer")"},
      {R"({"$bytes":null})", "invalid type: null, expected a Base64 string"},
      {R"({"$set":[1,"a"]})",
       R"(Received a Set which is no longer supported as a Convex type, with values: [1,"a"])"},
      {R"({"$map":[[1,2]]})",
       "Received a Map which is no longer supported as a Convex type, with values: [[1,2]]"},
      {R"([{"a":{"$integer":"AA=="}}])", "Int64 must be exactly eight bytes"},
      {R"({"a":1,"b":2,"a":3})", "duplicate field `a`"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(read_back(text), message) << text;
  }
}

TEST(Timestamp, IsEightLittleEndianBytesInBase64) {
  // Each value is written and then read back to the same number, up to the int64 maximum.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "AAAAAAAAAAA="},
      {1, "AQAAAAAAAAA="},
      {1700000000000, "AGjlz4sBAAA="},
      {std::numeric_limits<std::int64_t>::max(), "/////////38="},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(encode_timestamp(Timestamp{value}), text);
    const Result<Timestamp> read = decode_timestamp(text);
    ASSERT_TRUE(read) << text << ": " << read.error().chain();
    EXPECT_EQ(read->value, value);
  }
}

TEST(Timestamp, RefusesWhatIsNotASignedSixtyFourBitTime) {
  // 9223372036854775808 is one above the int64 maximum. Invalid UTF-8 and characters outside the
  // alphabet are Base64 errors. An empty text decodes to zero bytes and so fails the length check.
  const std::pair<std::string, std::string> cases[] = {
      {"AAAAAAAAAIA=", "Timestamp 9223372036854775808 is above the largest signed 64-bit number"},
      {"//////////8=", "Timestamp 18446744073709551615 is above the largest signed 64-bit number"},
      {"AQAAAA==", "Timestamp must be exactly eight bytes"},
      {"AQAAAAAAAAA", "Invalid Base64 in a timestamp"},
      {"ééééAAA=", "Invalid Base64 in a timestamp"},
      {"\x80\x80\x80\x80" "AAAAAAA=", "Invalid Base64 in a timestamp"},
      {"", "Timestamp must be exactly eight bytes"},
  };
  for (const auto& [text, message] : cases) {
    const Result<Timestamp> read = decode_timestamp(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().chain(), message);
    // Timestamp refusals report the Json kind, as server-message refusals do.
    EXPECT_EQ(read.error().root_kind(), ErrorKind::Json);
  }
}

}  // namespace
}  // namespace tessarin::convex
