#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tessarin::client_log::redaction {

// The patterns in the Perl-like dialect they were written in: ASCII classes, word boundaries
// and case folding, `\s` = [\t\n\v\f\r ], `${N}` groups in replacements. They are translated
// to RE2's syntax once per process, on first use, and shared by all threads.

// Compaction of backend error texts: group 1 is an error tag, group 2 a line head whose
// value is dropped.
inline constexpr std::string_view kConvexPattern =
    R"re((\[CONVEX [A-Z?]+\([^)\n]*\)\](?: \[Request ID: [^\]\n]+\])?)|((?:^|\n)[ \t]*(?:Object|Value):)[^\n]*)re";

// Field names that suggest secrets or user content.
inline constexpr std::string_view kPrivateKeyPattern =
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

// Compacts backend error texts, applies the redactions and truncates the result to `limit`
// characters (Unicode scalar values). Ill-formed UTF-8 is replaced by U+FFFD first.
[[nodiscard]] std::string redact(std::string_view text, std::size_t limit);

// Whether a field name matches the private-key pattern anywhere.
[[nodiscard]] bool is_private_key(std::string_view name);

}  // namespace tessarin::client_log::redaction
