/*
 * Checks semantic-version parsing and comparison. Every entry of an ascending list must parse,
 * print back exactly as written, and compare below every later entry. Each malformed text must
 * fail with one exact message. Numbers compare by value whatever their length, and each part of a
 * version is kept as the text it was written with.
 */
#include <gtest/gtest.h>

#include "semver.hpp"

namespace tessarin {
namespace {
using semver::Version;

// Parses text the test expects to be valid, and reports the text with its error chain when it is
// not.
Version parsed(std::string_view text) {
  auto version = Version::parse(text);
  EXPECT_TRUE(version.has_value()) << text << ": " << version.error().chain();
  return *version;
}

TEST(Semver, TotalOrder) {
  // Strictly ascending: pre-releases below their release, build metadata ordered after
  // precedence (absent first), numbers of any length by value.
  const char* const ascending[] = {
      "0.9.99",
      "0.14.0-beta.1",
      "0.14.0-rc.1",
      "0.14.0",
      "0.14.0+build.1",
      "0.15.0",
      "1.0.0-1",
      "1.0.0-9",
      "1.0.0-10",
      "1.0.0-99999999999999999999",
      "1.0.0-100000000000000000000",
      "1.0.0-A",
      "1.0.0-a",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0-rc.1+build",
      "1.0.0-x10",
      "1.0.0-x9",
      "1.0.0",
      "1.0.0+0",
      "1.0.0+00",
      "1.0.0+1",
      "1.0.0+01",
      "1.0.0+001",
      "1.0.0+2",
      "1.0.0+10",
      "1.0.0+99999999999999999999",
      "1.0.0+0100000000000000000000",
      "1.0.0+a",
      "1.0.0+a.1",
      "1.0.0+a.b",
      "1.0.0+b",
      "1.2.3",
      "1.10.0",
      "2.0.0",
      "10.0.0",
      "18446744073709551615.0.0",
      "18446744073709551616.0.0",
      "100000000000000000000000.0.0",
  };
  // For example, 1.0.0-9 sits below 1.0.0-10 because numeric identifiers compare by value, while
  // 1.0.0-x10 sits below 1.0.0-x9 because alphanumeric ones compare as text. In build metadata, +1
  // precedes +01 and +001: equal values are ordered by fewer digits first. The last major numbers
  // straddle the largest 64-bit unsigned value.
  std::vector<Version> versions;
  for (const char* text : ascending) versions.push_back(parsed(text));
  // Every pair is checked in both directions and for inequality. Each entry must also equal a
  // fresh parse and print back unchanged.
  for (std::size_t i = 0; i < versions.size(); ++i) {
    EXPECT_EQ(versions[i], parsed(ascending[i])) << ascending[i];
    EXPECT_EQ(versions[i].to_string(), ascending[i]);
    for (std::size_t j = i + 1; j < versions.size(); ++j) {
      EXPECT_LT(versions[i], versions[j]) << ascending[i] << " < " << ascending[j];
      EXPECT_GT(versions[j], versions[i]) << ascending[j] << " > " << ascending[i];
      EXPECT_NE(versions[i], versions[j]) << ascending[i] << " != " << ascending[j];
    }
  }
}

// The pre-release identifier "01a" is alphanumeric, so its leading zero is allowed, and the build
// part "001" keeps its zeros. Every part, the numbers included, comes back as written text.
TEST(Semver, PartsAsWritten) {
  const Version version = parsed("0.14.0-rc.01a.0+001.x-y");
  EXPECT_EQ(version.major(), "0");
  EXPECT_EQ(version.minor(), "14");
  EXPECT_EQ(version.patch(), "0");
  EXPECT_EQ(version.pre_release(), "rc.01a.0");
  EXPECT_EQ(version.build(), "001.x-y");
}

// Rows cover a prefix or stray space, leading zeros in a version number or numeric pre-release
// identifier, missing parts, empty dot-separated segments, and characters outside the allowed set.
// Each message names the part being parsed.
TEST(Semver, RefusesAnythingButAStrictVersion) {
  struct Row {
    const char* text;
    const char* message;
  };
  const Row rows[] = {
      {"", "The version is empty."},
      {"v0.14.0", "Unexpected character \"v\" while parsing the major version number."},
      {" 0.14.0", "Unexpected character \" \" while parsing the major version number."},
      {"01.0.0", "Invalid leading zero in the major version number."},
      {"1.00.0", "Invalid leading zero in the minor version number."},
      {"1.0.01", "Invalid leading zero in the patch version number."},
      {"1", "Unexpected end of input after the major version number."},
      {"1.", "Unexpected end of input while parsing the minor version number."},
      {"1.0", "Unexpected end of input after the minor version number."},
      {"1,0.0", "Unexpected character \",\" after the major version number."},
      {"1.0.0 ", "Unexpected character \" \" after the patch version number."},
      {"1.0.0.0", "Unexpected character \".\" after the patch version number."},
      {"1.0.0-", "Empty identifier segment in the pre-release."},
      {"1.0.0-a..b", "Empty identifier segment in the pre-release."},
      {"1.0.0-a.", "Empty identifier segment in the pre-release."},
      {"1.0.0-+b", "Empty identifier segment in the pre-release."},
      {"1.0.0-01", "Invalid leading zero in the pre-release identifier \"01\"."},
      {"1.0.0-a_b", "Unexpected character \"_\" in the pre-release."},
      {"1.0.0-\xC3\xA9", "Unexpected character \"\xC3\xA9\" in the pre-release."},
      {"1.0.0+", "Empty identifier segment in the build metadata."},
      {"1.0.0+a+b", "Unexpected character \"+\" in the build metadata."},
      {"1.0.0+a b", "Unexpected character \" \" in the build metadata."},
  };
  for (const Row& row : rows) {
    const auto version = Version::parse(row.text);
    ASSERT_FALSE(version.has_value()) << row.text;
    EXPECT_EQ(version.error().chain(), row.message) << row.text;
  }
  // A NUL byte is a character like any other, not the end of the text.
  const auto with_nul = Version::parse(std::string_view("1.0.0+a\0", 8));
  ASSERT_FALSE(with_nul.has_value());
  EXPECT_EQ(with_nul.error().chain(), "Unexpected character \"\\0\" in the build metadata.");
}

}  // namespace
}  // namespace tessarin
