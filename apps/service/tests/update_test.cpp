#include <gtest/gtest.h>

#include "update.hpp"

namespace tessarin {
namespace {
using update::parse_cli_version;

TEST(ParseCliVersion, TakesTheLastWordAsTheVersion) {
  const char* const outputs[] = {
      "tessarin 0.14.0\n",
      "0.14.0",
      "tessarin version\n0.14.0\r\n\n",
      // No-break space and em space are white space too.
      "tessarin\xC2\xA0"
      "0.14.0\xE2\x80\x83",
  };
  for (const char* output : outputs) {
    const auto version = parse_cli_version(output);
    ASSERT_TRUE(version.has_value()) << output << ": " << version.error().chain();
    EXPECT_EQ(version->to_string(), "0.14.0");
  }
}

TEST(ParseCliVersion, FailsOnEmptyOutputOrAnUnparseableLastWord) {
  struct Row {
    const char* output;
    const char* message;
  };
  const Row rows[] = {
      {"", "The version output was empty."},
      {" \n\t\xE2\x80\x83", "The version output was empty."},
      {"tessarin v0.14.0\n",
       "The reported version \"v0.14.0\" is not semver.: Unexpected character \"v\" while "
       "parsing the major version number."},
      {"tessarin 0.14.0 (abc\"d)",
       "The reported version \"(abc\\\"d)\" is not semver.: Unexpected character \"(\" while "
       "parsing the major version number."},
  };
  for (const Row& row : rows) {
    const auto version = parse_cli_version(row.output);
    ASSERT_FALSE(version.has_value()) << row.output;
    EXPECT_EQ(version.error().chain(), row.message);
  }
}

}  // namespace
}  // namespace tessarin
