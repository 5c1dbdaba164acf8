#include "client_log/redaction.hpp"

#include "client_log/patterns.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

namespace tessarin::client_log::redaction {
namespace {

constexpr std::size_t kNoLimit = 100000;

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

TEST(Redaction, AgreesWithWholeTextReplacement) {
  // Pieces of secrets, their separators and look-alikes, joined at random.
  const std::vector<std::string> pieces = {"Bearer",
                                           "basic",
                                           "BEARER",
                                           " ",
                                           "\t",
                                           "\v",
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
                                           "ask"};
  std::mt19937 random(20240229);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    ASSERT_EQ(redact(text, kNoLimit), replace_everywhere(text)) << text;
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
