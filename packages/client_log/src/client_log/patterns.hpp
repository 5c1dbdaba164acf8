#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace tessarin::client_log::patterns {

// The client log's patterns in the Perl-like dialect they were written in: ASCII classes,
// word boundaries and case folding, `\s` = [\t\n\v\f\r ], `${N}` groups in replacements.

// Compaction of backend error texts: group 1 is an error tag, group 2 a line head whose
// value is dropped.
inline constexpr std::string_view kConvex =
    R"re((\[CONVEX [A-Z?]+\([^)\n]*\)\](?: \[Request ID: [^\]\n]+\])?)|((?:^|\n)[ \t]*(?:Object|Value):)[^\n]*)re";

// Field names that suggest secrets or user content.
inline constexpr std::string_view kPrivateKey =
    R"re((?i)token|secret|passw|cookie|authorization|credential|api[-_]?key|private[-_]?key|^auth$|^headers?$|^(content|contents|text|body|bodies|prompt|prompts|message|messages|completion|response|request|payload|data|document|html|markdown|latex|input|output|value|values|selection|diff|patch|stdout|clipboard|email|query)$)re";

struct Redaction {
  std::string_view pattern;
  std::string_view replacement;
};

// Applied in this order, each to the whole text.
inline constexpr std::array<Redaction, 10> kRedactions = {{
    {R"re((?i)\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)re", "${1} [redacted]"},
    {R"re(\beyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,})re", "[jwt]"},
    {R"re(\b(?:sk|pk|rk|ghp|gho|ghs|ghu|github_pat|xox[abpr])[-_][A-Za-z0-9_-]{12,})re", "[key]"},
    {R"re((?i)((?:token|secret|passw(?:or)?d|api[-_]?key|access[-_]?key|client[-_]?secret|signature|cookie)["']?\s*[=:]\s*["']?)[^\s"'&,;}]+)re",
     "${1}[redacted]"},
    {R"re((?i)([?&](?:code|state|sig|session)=)[^\s"'&#]+)re", "${1}[redacted]"},
    {R"re((?i)\b(https?|wss?)://([^\s/?#"'@]+@)?([^\s?#"']+)[?#][^\s"')]*)re",
     "${1}://${3}?[redacted]"},
    {R"re((?i)\b(https?|wss?)://[^\s/?#"'@]+@)re", "${1}://[redacted]@"},
    {R"re([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re", "[email]"},
    {R"re((?:/Users|/home)/[^/\s"']+)re", "~"},
    {R"re((?i)[A-Za-z]:\\Users\\[^\\\s"']+)re", "~"},
}};

// A pattern in RE2's syntax: the dialect's `\s` spelled out, because RE2's leaves out the
// vertical tab.
[[nodiscard]] std::string re2_pattern(std::string_view pattern);

// A replacement in RE2's rewrite syntax: "${N}" becomes "\N". RE2 gives the empty text for a
// group that did not take part, as the dialect does.
[[nodiscard]] std::string re2_rewrite(std::string_view replacement);

// Compiles a pattern for matching UTF-8 text with the dialect's meaning (the text is read as
// Latin-1 so that case folding stays ASCII). A pattern that does not compile is a program
// fault: the process stops with "client log patterns are valid".
[[nodiscard]] std::unique_ptr<re2::RE2> compile(std::string_view pattern);

}  // namespace tessarin::client_log::patterns
