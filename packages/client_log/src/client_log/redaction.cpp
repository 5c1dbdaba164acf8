#include "client_log/redaction.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "client_log/literal_finder.hpp"
#include "client_log/patterns.hpp"
#include "text.hpp"

namespace tessarin::client_log::redaction {
namespace {

using literal_finder::LiteralFinder;
using patterns::kRedactions;

constexpr std::size_t npos = std::string_view::npos;

bool is_local_part_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._%+-").find(c) != npos;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_word_char(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

// White space as the patterns' `\s` means it.
bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Where the matches of a redaction can begin and end, so that the matcher skips the text
// where none can be. Read off the patterns by hand; the tests compare the results with plain
// whole-text replacement.
struct Trigger {
  // Every match begins with one of these (ASCII case ignored with `fold`; with
  // `word_start`, not after a word character)...
  std::array<std::string_view, LiteralFinder::kMaxLiterals> starts{};
  bool fold = false;
  bool word_start = false;
  // ...or holds `anchor`, preceded in the match by `in_run` characters only.
  std::string_view anchor{};
  bool (*in_run)(char) = nullptr;
  // No match holds white space, so a search from a possible start can stop at the next.
  bool spaceless = false;
};

const std::array<Trigger, kRedactions.size()> kTriggers = {{
    {.starts = {"bearer", "basic"}, .fold = true, .word_start = true},
    {.starts = {"eyJ"}, .word_start = true, .spaceless = true},
    {.starts = {"sk", "pk", "rk", "gh", "github", "xox"}, .word_start = true, .spaceless = true},
    {.starts = {"token", "secret", "passw", "api", "access", "client", "signature", "cookie"},
     .fold = true},
    {.starts = {"?", "&"}, .spaceless = true},
    {.starts = {"http", "ws"}, .fold = true, .word_start = true, .spaceless = true},
    {.starts = {"http", "ws"}, .fold = true, .word_start = true, .spaceless = true},
    {.anchor = "@", .in_run = is_local_part_char, .spaceless = true},
    {.starts = {"/Users/", "/home/"}, .spaceless = true},
    {.anchor = ":\\", .in_run = is_ascii_letter, .spaceless = true},
}};

// Every match of the compaction pattern contains one of these.
constexpr std::array<std::string_view, 3> kConvexMarks = {"[CONVEX ", "Object:", "Value:"};

struct CompiledRedaction {
  std::unique_ptr<RE2> regex;
  std::string rewrite;
  int groups = 0;  // how many groups (with the whole match) the rewrite needs
  const Trigger* trigger = nullptr;
  LiteralFinder starts;
};

// The first start literal at or after `from`, skipping those that follow a word character
// when the pattern begins at a word boundary.
std::size_t first_literal(const CompiledRedaction& redaction, std::string_view text,
                          std::size_t from) {
  std::size_t at = redaction.starts.find(text, from);
  while (at != npos && redaction.trigger->word_start && at > 0 && is_word_char(text[at - 1]))
    at = redaction.starts.find(text, at + 1);
  return at;
}

// Where the run before the first anchor at or after `from` begins (not before `from`).
std::size_t first_run(const Trigger& trigger, std::string_view text, std::size_t from) {
  const std::size_t anchor = text.find(trigger.anchor, from);
  if (anchor == npos) return npos;
  std::size_t start = anchor;
  while (start > from && trigger.in_run(text[start - 1])) --start;
  return start;
}

// A position at or after `from` and not after the first match that begins there, or npos
// when no match can begin there.
std::size_t first_possible(const CompiledRedaction& redaction, std::string_view text,
                           std::size_t from) {
  const Trigger& trigger = *redaction.trigger;
  return trigger.anchor.empty() ? first_literal(redaction, text, from)
                                : first_run(trigger, text, from);
}

// Where a search from a possible start `at` can stop: every match that begins before it also
// ends before it.
std::size_t search_end(const Trigger& trigger, std::string_view text, std::size_t at) {
  if (!trigger.spaceless) return text.size();
  while (at < text.size() && !is_space(text[at])) ++at;
  return at;
}

struct Compiled {
  std::unique_ptr<RE2> convex;
  std::unique_ptr<RE2> private_key;
  std::array<CompiledRedaction, kRedactions.size()> redactions;
};

Compiled compile_all() {
  Compiled all{patterns::compile(patterns::kConvex), patterns::compile(patterns::kPrivateKey), {}};
  for (std::size_t i = 0; i < kRedactions.size(); ++i) {
    CompiledRedaction& redaction = all.redactions[i];
    redaction.regex = patterns::compile(kRedactions[i].pattern);
    redaction.rewrite = patterns::re2_rewrite(kRedactions[i].replacement);
    redaction.groups = RE2::MaxSubmatch(redaction.rewrite) + 1;
    redaction.trigger = &kTriggers[i];
    redaction.starts = LiteralFinder(kTriggers[i].starts, kTriggers[i].fold);
  }
  return all;
}

// Compiled on first use and never destroyed: detached threads may still log while the
// process exits.
const Compiled& compiled() {
  static const Compiled& once = *std::make_unique<Compiled>(compile_all()).release();
  return once;
}

// Replaces every match, leftmost first, in one pass: each search is unanchored from where a
// match can first begin, so a search that fails has ruled out its whole stretch. Trying
// anchored matches at every possible start instead costs quadratic time when each attempt
// runs on to the end of the text. Unanchored, RE2 finds a match's bounds with its DFAs and
// looks for groups only within the match.
void apply(std::string& text, const CompiledRedaction& redaction) {
  std::size_t at = first_possible(redaction, text, 0);
  if (at == npos) return;
  const RE2& regex = *redaction.regex;
  std::array<re2::StringPiece, 10> groups;
  std::string out;
  std::size_t copied = 0;
  bool replaced = false;
  std::size_t end = 0;
  while (at != npos) {
    // Still the first white space after `at` while `at` has not reached it.
    if (at >= end) end = search_end(*redaction.trigger, text, at);
    if (!regex.Match(text, at, end, RE2::UNANCHORED, groups.data(), redaction.groups)) {
      at = first_possible(redaction, text, end);
      continue;
    }
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text, copied, start - copied);
    regex.Rewrite(&out, redaction.rewrite, groups.data(), redaction.groups);
    copied = start + groups[0].size();
    replaced = true;
    at = first_possible(redaction, text, copied);
  }
  if (!replaced) return;
  out.append(text, copied);
  text = std::move(out);
}

// The first line feed at or after `from` that starts a stack-frame line (blanks, then
// "at "), or npos.
std::size_t find_frame_line(std::string_view text, std::size_t from) {
  for (std::size_t feed = text.find('\n', from); feed != npos; feed = text.find('\n', feed + 1)) {
    std::size_t i = feed + 1;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i > feed + 1 && text.substr(i, 3) == "at ") return feed;
  }
  return npos;
}

// Keeps a backend error tag and the stack frames after it but drops the message between
// them (it may quote arguments), and keeps "Object:"/"Value:" line heads without values.
std::string compact(std::string text) {
  const bool marked = std::any_of(kConvexMarks.begin(), kConvexMarks.end(),
                                  [&](std::string_view mark) { return text.find(mark) != npos; });
  if (!marked) return text;
  const RE2& convex = *compiled().convex;
  re2::StringPiece groups[3];
  std::size_t position = 0;
  if (!convex.Match(text, position, text.size(), RE2::UNANCHORED, groups, 3)) return text;

  std::string out;
  out.reserve(text.size());
  do {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    out.append(text, position, start - position);
    if (groups[1].data() != nullptr) {
      out.append(groups[1].data(), groups[1].size());
      const std::size_t frame = find_frame_line(text, end);
      position = frame == npos ? text.size() : frame;
    } else {
      out.append(groups[2].data(), groups[2].size());
      position = end;
    }
  } while (convex.Match(text, position, text.size(), RE2::UNANCHORED, groups, 3));
  out.append(text, position);
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The byte offset at which character number `chars` (from 0) starts.
std::size_t byte_offset(std::string_view text, std::size_t chars) {
  std::size_t offset = 0;
  for (; offset < text.size(); ++offset) {
    if (is_continuation_byte(text[offset])) continue;
    if (chars == 0) break;
    --chars;
  }
  return offset;
}

std::string truncate(std::string text, std::size_t limit) {
  const auto count = static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation_byte(c); }));
  if (count <= limit) return text;
  const std::string suffix = fmt::format(" [+{} chars]", count - limit);
  const std::size_t keep = limit > suffix.size() ? limit - suffix.size() : 0;
  text.resize(byte_offset(text, keep));
  text += suffix;
  return text;
}

}  // namespace

std::string redact(std::string_view text, std::size_t limit) {
  std::string out = compact(is_ascii(text) ? std::string(text) : lossy_utf8(text));
  for (const CompiledRedaction& redaction : compiled().redactions) apply(out, redaction);
  return truncate(std::move(out), limit);
}

bool is_private_key(std::string_view name) {
  return RE2::PartialMatch(name, *compiled().private_key);
}

}  // namespace tessarin::client_log::redaction
