/*
 * Checks the UTF-8 and ASCII helpers through tables of inputs and expected outputs. The helpers
 * are lossy_utf8 with is_valid_utf8 as its cross-check, debug_quote, trimming and detecting
 * Unicode white space, and ASCII-only case-insensitive comparison. Failures print the input,
 * quoted through debug_quote where its bytes may not print.
 */
#include <gtest/gtest.h>

#include "text.hpp"

namespace tessarin {
namespace {

TEST(Lossy, ReplacesEachMaximalIllFormedSubpartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/päth", "plain/päth"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xF0\x9F\x98", "\uFFFD"},  // a truncated four-byte sequence is one subpart
      // overlong and surrogate forms: every byte is its own subpart
      {"\xC0\x80", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xE0\x80", "\uFFFD\uFFFD"},
      {"\xE2\x82"
       "x",
       "\uFFFD"
       "x"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(lossy_utf8(input), expected) << debug_quote(input);
    // Input is valid exactly when lossy_utf8 leaves it unchanged, so the same table also checks
    // the validator.
    EXPECT_EQ(is_valid_utf8(input), input == expected) << debug_quote(input);
  }
}

TEST(DebugQuote, EscapesLikeTheDebugForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a \"b\" \\ c", R"("a \"b\" \\ c")"},
      {"tab\tline\ncr\r", R"("tab\tline\ncr\r")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"bad\xFF", R"("bad\xFF")"},
      {"ümlaut", "\"ümlaut\""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(debug_quote(input), expected) << input;
}

TEST(Whitespace, UsesTheUnicodeWhiteSpaceSet) {
  const std::pair<std::string, std::string> trims[] = {
      {"  id  ", "id"},
      {"\v\f\t\r\nid\v", "id"},
      {"\u3000\u00A0id\u2029\u0085", "id"},
      {"\u200Bid", "\u200Bid"},  // zero-width space is not White_Space
      {"a b", "a b"},
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : trims) EXPECT_EQ(trim_whitespace(input), expected) << input;

  EXPECT_TRUE(contains_whitespace("a\u2007b"));
  EXPECT_TRUE(contains_whitespace("a\vb"));
  // The trailing zero-width space must not count, which matches the trim table above.
  EXPECT_FALSE(contains_whitespace("ws_1\u200B"));
}

TEST(EqualIgnoringAsciiCase, FoldsAsciiLettersOnly) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"Content-Type", "content-type", true},
      {"ETAG", "etag", true},
      {"", "", true},
      {"Content-Type", "Content-Typ", false},
      // '[' and '{' lie as far apart as 'A' and 'a', but are no letters.
      {"a[", "A{", false},
      // Ä and ä are not ASCII.
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const auto& [a, b, equal] : cases)
    EXPECT_EQ(equal_ignoring_ascii_case(a, b), equal) << debug_quote(a) << " " << debug_quote(b);
}

}  // namespace
}  // namespace tessarin
