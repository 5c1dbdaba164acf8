#include "client_log/redaction.hpp"

#include "client_log/patterns.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin::client_log::redaction {
namespace {

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

using patterns::kRedactions;

TEST(Redaction, PatternTextsHaveTheirDocumentedLengths) {
  EXPECT_EQ(patterns::kConvex.size(), 101u);
  EXPECT_EQ(patterns::kPrivateKey.size(), 316u);
  const std::size_t lengths[] = {42, 60, 73, 130, 47, 63, 35, 65, 26, 32};
  for (std::size_t i = 0; i < kRedactions.size(); ++i)
    EXPECT_EQ(kRedactions[i].pattern.size(), lengths[i]) << "redaction " << i + 1;
}

TEST(RedactionDeathTest, APatternThatDoesNotCompileStopsTheProcess) {
  EXPECT_DEATH(static_cast<void>(patterns::compile("(unclosed")), "client log patterns are valid");
}

struct Case {
  const char* what;
  std::string input;
  std::string expected;
};

TEST(Redaction, RedactsEachKindOfSecret) {
  const Case cases[] = {
      // Credentials of HTTP authorisation headers.
      {"bearer header", "Authorization: Bearer abc.DEF_123-x=", "Authorization: Bearer [redacted]"},
      {"basic, any case", "basic dXNlcjpwYXNz ok", "basic [redacted] ok"},
      {"vertical tab is white space", "Bearer\vabc", "Bearer [redacted]"},
      {"no word boundary", "xBearer abc", "xBearer abc"},
      {"long s is not s", "Ba\u017Fic abc", "Ba\u017Fic abc"},
      // JWTs and keys of well-known forms.
      {"jwt", "id eyJhbGciOi.eyJzdWIiOi.SflKxwRJSM rest", "id [jwt] rest"},
      {"jwt inside a word", "xeyJhbGciOi.eyJzdWIiOi.SflKxwRJSM",
       "xeyJhbGciOi.eyJzdWIiOi.SflKxwRJSM"},
      {"stripe key", "key sk-abcdefghijkl1234", "key [key]"},
      {"github token", "ghp_0123456789abcdefABCDEF", "[key]"},
      {"slack token", "xoxb-123456789012", "[key]"},
      {"short key", "sk-short", "sk-short"},
      // Values of secret-named keys.
      {"password", "password=hunter2&x=1", "password=[redacted]&x=1"},
      {"token colon", "token: abc def", "token: [redacted] def"},
      {"client secret", "client_secret=xyz;", "client_secret=[redacted];"},
      {"quoted json key", R"({"apiKey": "abc", "n": 1})", R"({"apiKey": "[redacted]", "n": 1})"},
      {"vertical tab before the value", "token:\vabc", "token:\v[redacted]"},
      {"kelvin sign is not k", "to\u212Aen=abc", "to\u212Aen=abc"},
      {"long s is not s either", "\u017Fecret=abc", "\u017Fecret=abc"},
      // Sensitive query parameters without a URL around them.
      {"code and state", "callback ?code=abc&state=xyz",
       "callback ?code=[redacted]&state=[redacted]"},
      {"session before a fragment", "&SESSION=s1#frag", "&SESSION=[redacted]#frag"},
      // URLs.
      {"user information and query", "see https://user:pw@example.com/path?q=1 now",
       "see https://example.com/path?[redacted] now"},
      {"no user information: group 3 keeps its number", "https://example.com/p?x=1",
       "https://example.com/p?[redacted]"},
      {"fragment gives ?", "HTTP://example.com/a#frag", "HTTP://example.com/a?[redacted]"},
      {"query ends at a parenthesis", "(wss://h.io/s?t=1)", "(wss://h.io/s?[redacted])"},
      {"user information only", "wss://user:pw@host.example/socket",
       "wss://[redacted]@host.example/socket"},
      {"plain url", "https://example.com/docs", "https://example.com/docs"},
      // E-mail addresses and home directories.
      {"e-mail", "mail jane.doe+x@example.co.uk now", "mail [email] now"},
      {"macOS home", "/Users/jane/Library/x", "~/Library/x"},
      {"Linux home", "open /home/bob/.config failed", "open ~/.config failed"},
      {"Windows home", R"(C:\Users\Jane\AppData)", R"(~\AppData)"},
      {"Windows home, any case", R"(c:\users\jane)", "~"},
      {"nothing to redact", "Session started.", "Session started."},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.input, kNoLimit), c.expected) << c.what;
}

TEST(Redaction, CompactsBackendErrorTexts) {
  const Case cases[] = {
      {"tag keeps its stack frames",
       "[CONVEX Q(users:me)] [Request ID: abc123] Server Error\nUncaught Error: secret detail\n"
       "    at handler (file.js:1:2)\n    at run",
       "[CONVEX Q(users:me)] [Request ID: abc123]\n    at handler (file.js:1:2)\n    at run"},
      {"tag without frames loses the rest", "failed: [CONVEX A(teams:create)] Server Error\nboom",
       "failed: [CONVEX A(teams:create)]"},
      {"a tab-indented line is no frame", "[CONVEX M(x)] hidden\n\tat y", "[CONVEX M(x)]"},
      {"object line head", "  Object: {\"a\":1}", "  Object:"},
      {"value line head in the middle", "Failed\n  Value: 42\nnext", "Failed\n  Value:\nnext"},
      {"not a line head", "an Object: here", "an Object: here"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.input, kNoLimit), c.expected) << c.what;
}

TEST(Redaction, TruncatesToTheLimitInCharacters) {
  EXPECT_EQ(redact(std::string(250, 'a'), 200), std::string(188, 'a') + " [+50 chars]");
  EXPECT_EQ(redact(std::string(200, 'a'), 200), std::string(200, 'a'));

  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "\u00E9";
  std::string kept;
  for (int i = 0; i < 188; ++i) kept += "\u00E9";
  EXPECT_EQ(redact(accents, 200), kept + " [+50 chars]");

  // A suffix longer than the limit leaves no prefix.
  EXPECT_EQ(redact(std::string(30, 'a'), 5), " [+25 chars]");
  // The count is taken after redaction.
  EXPECT_EQ(redact("token=" + std::string(300, 'x'), 200), "token=[redacted]");
}

TEST(Redaction, ReplacesIllFormedUtf8) {
  EXPECT_EQ(redact("a\xFF"
                   "b",
                   kNoLimit),
            "a\uFFFD"
            "b");
}

// Whole-text replacement, pattern after pattern: what the redactions mean, without the
// shortcuts that find where matches can begin.
std::string replace_everywhere(std::string text) {
  static const auto compiled = [] {
    std::vector<std::pair<std::unique_ptr<RE2>, std::string>> all;
    for (const patterns::Redaction& redaction : kRedactions)
      all.emplace_back(patterns::compile(redaction.pattern),
                       patterns::re2_rewrite(redaction.replacement));
    return all;
  }();
  for (const auto& [regex, rewrite] : compiled) RE2::GlobalReplace(&text, *regex, rewrite);
  return text;
}

TEST(Redaction, AgreesWithWholeTextReplacementOnTrickyTexts) {
  const char* const texts[] = {
      // Possible starts inside words, where a word boundary is needed, next to real ones.
      "network task-sk-abcdefghijklmnop",
      "xhttps://a.b/c?d https://e.f/g?h",
      "subasic abc Basic\n\t\vdef",
      "xeyJabcdefg.abcdefg.abcdefg eyJabcdefg.abcdefg.abcdefg",
      "_ghp_abcdefghijklmnop ghp_abcdefghijklmnop",
      // A failed possible start followed by a match in the same word or the next.
      "https://a.b/c,https://u:p@e.f/g",
      "https://a.b/c https://u:p@e.f/g https://h.i/j#k",
      "eyJ-eyJ-eyJabcdef.abcdefg.abcdefg",
      "http://http://a?b",
      "wss://a@wss://b@c",
      "tokentoken: x client secret client_secret= y accesskey:z",
      // Every kind of white space ends a word.
      "https://a.b/c\vhttps://d.e/?x\fhttps://g.h/#i\rhttps://j.k/?l\tz",
      "sk-abcdefghijkl\vsk-abcdefghijklm\fgh_abcdefghijklmn",
      // Matches back to back, at the start and at the end of the text.
      "?code=a?code=b&state=c#d&sig=e",
      "/home/x/home/y /Users/z/Users/w",
      "ghp_abcdefghijklmnop",
      "see eyJabcdef.abcdefg.abcdefg",
      // Runs before an anchor: local parts and drive letters.
      "a.b@c.de@f.gh x@y.zz @@a@b.cc",
      "jane.doe@example.com.jane@example.com",
      "xC:\\Users\\jane\\y abc:\\Users\\bob d:\\x E:\\users\\eve",
      // Non-ASCII text around and inside possible matches.
      "\u00E9jane@example.com \u017Fk-abcdefghijklmnop \u00E9sk-abcdefghijklmnop",
      "https://\u00E9.example/p?q=\u00E9 Bearer \u00E9",
  };
  for (const char* text : texts)
    EXPECT_EQ(redact(text, kNoLimit), replace_everywhere(text)) << text;
}

TEST(Redaction, AgreesWithWholeTextReplacement) {
  // Pieces of secrets, their separators and look-alikes, joined at random.
  const std::vector<std::string> pieces = {"Bearer",
                                           "basic",
                                           "BEARER",
                                           " ",
                                           "\t",
                                           "\v",
                                           "\f",
                                           "\r",
                                           "\n",
                                           "eyJ",
                                           "abcdefgh",
                                           ".",
                                           "sk-",
                                           "sk_",
                                           "ghp_",
                                           "github_pat_",
                                           "xoxb-",
                                           "token",
                                           "ToKeN",
                                           "client_secret",
                                           "apiKey",
                                           "passwd",
                                           "Cookie",
                                           "=",
                                           ":",
                                           "\"",
                                           "'",
                                           "&",
                                           "?",
                                           "#",
                                           "code=",
                                           "STATE=",
                                           "session=",
                                           "sig=",
                                           "https://",
                                           "HTTP://",
                                           "ws://",
                                           "wss://",
                                           "user:pw@",
                                           "@",
                                           "example.com",
                                           "io",
                                           "/",
                                           "/home/",
                                           "/Users/",
                                           R"(C:\Users\)",
                                           "jane",
                                           "x",
                                           "1234567890123",
                                           "\u00E9",
                                           "\u017F",
                                           "\u212A",
                                           "_",
                                           "-",
                                           "%",
                                           "+",
                                           ")",
                                           "}",
                                           ",",
                                           ";",
                                           "desk",
                                           "shows",
                                           "ask",
                                           "work",
                                           "rk-",
                                           "a:\\",
                                           "\\Users\\"};
  std::mt19937 random(20240229);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    ASSERT_EQ(redact(text, kNoLimit), replace_everywhere(text)) << text;
  }
}

// Texts on which matching at every possible start takes quadratic time: a match may begin at
// every piece, and each attempt runs on to the end of the text before it fails.
TEST(Redaction, RedactsHostileTextsInLinearTime) {
  using namespace std::chrono_literals;
  for (const std::string_view piece : {"http://", "eyJ-", "https://u:p@"}) {
    std::string text;
    while (text.size() + piece.size() <= 256 * 1024) text += piece;
    const auto started = std::chrono::steady_clock::now();
    const std::string redacted = redact(text, kNoLimit);
    // Quadratic matching takes many seconds here; a single pass takes milliseconds, so this
    // holds on a slow or busy machine too.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << piece;
    EXPECT_EQ(redacted, replace_everywhere(text)) << piece;
  }
}

TEST(Redaction, RecognisesPrivateFieldNames) {
  for (const char* name : {"userToken", "Cookie", "X-Api-Key", "privateKey", "auth", "Auth",
                           "headers", "header", "message", "sessionToken", "x-cookie", "apiKey",
                           "PASSWORD", "Authorization", "credentials", "body", "query"})
    EXPECT_TRUE(is_private_key(name)) << name;
  for (const char* name : {"author", "contentType", "messageCount", "texts", "authority",
                           "durationMs", "sub\u017Fecret"})
    EXPECT_FALSE(is_private_key(name)) << name;
}

}  // namespace
}  // namespace tessarin::client_log::redaction
