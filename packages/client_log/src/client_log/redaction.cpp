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

// Where the matches of a redaction can begin, so that its matcher runs only there
// (anchored) instead of scanning the whole text once per pattern. Read off the patterns by
// hand; the tests compare the results with plain whole-text replacement.
struct Trigger {
  // Every match begins with one of these (ASCII case ignored with `fold`)...
  std::array<std::string_view, LiteralFinder::kMaxLiterals> starts{};
  bool fold = false;
  // ...or where the run of `in_run` characters just before an `anchor` byte begins...
  char anchor = 0;
  bool (*in_run)(char) = nullptr;
  // ...or somewhere in a text that contains this.
  std::string_view contains{};
};

const std::array<Trigger, kRedactions.size()> kTriggers = {{
    {.starts = {"bearer", "basic"}, .fold = true},
    {.starts = {"eyJ"}},
    {.starts = {"sk", "pk", "rk", "gh", "github", "xox"}},
    {.starts = {"token", "secret", "passw", "api", "access", "client", "signature", "cookie"},
     .fold = true},
    {.starts = {"?", "&"}},
    {.starts = {"http", "ws"}, .fold = true},
    {.starts = {"http", "ws"}, .fold = true},
    {.anchor = '@', .in_run = is_local_part_char},
    {.starts = {"/Users/", "/home/"}},
    {.contains = ":\\"},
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

// Builds the text with the matches of one redaction replaced, visited in increasing order.
class Rewriter {
 public:
  Rewriter(std::string& text, const CompiledRedaction& redaction)
      : text_(text), redaction_(redaction) {}

  // Replaces the match that begins at `at`. Returns where it ends, or npos when no match
  // begins there.
  std::size_t replace_at(std::size_t at) {
    if (!match_at(at)) return npos;
    out_.append(text_, copied_, at - copied_);
    redaction_.regex->Rewrite(&out_, redaction_.rewrite, groups_.data(), redaction_.groups);
    copied_ = at + groups_[0].size();
    replaced_ = true;
    return copied_;
  }

  // Puts the result in place of the text.
  void finish() {
    if (!replaced_) return;
    out_.append(text_, copied_);
    text_ = std::move(out_);
  }

 private:
  // The bounds come first: asked for groups at once, RE2 would run its backtracker over the
  // whole rest of the text. The leftmost-first match is also the first of the matches that
  // end where it ends, so the second search finds the same groups.
  bool match_at(std::size_t at) {
    const RE2& regex = *redaction_.regex;
    if (!regex.Match(text_, at, text_.size(), RE2::ANCHOR_START, groups_.data(), 1)) return false;
    if (redaction_.groups == 1) return true;
    const std::size_t end = at + groups_[0].size();
    return regex.Match(text_, at, end, RE2::ANCHOR_BOTH, groups_.data(), redaction_.groups);
  }

  std::string& text_;
  const CompiledRedaction& redaction_;
  std::array<re2::StringPiece, 10> groups_;
  std::string out_;
  std::size_t copied_ = 0;
  bool replaced_ = false;
};

void replace_at_starts(std::string& text, const CompiledRedaction& redaction) {
  Rewriter rewriter(text, redaction);
  for (std::size_t at = redaction.starts.find(text, 0); at != npos;) {
    const std::size_t end = rewriter.replace_at(at);
    at = redaction.starts.find(text, end == npos ? at + 1 : end);
  }
  rewriter.finish();
}

// A match that holds an anchor begins where the run before it begins (not before the last
// match's end); one that does not match there cannot match anywhere up to the anchor either.
void replace_at_anchors(std::string& text, const CompiledRedaction& redaction) {
  const Trigger& trigger = *redaction.trigger;
  Rewriter rewriter(text, redaction);
  std::size_t from = 0;
  for (std::size_t anchor = text.find(trigger.anchor); anchor != npos;
       anchor = text.find(trigger.anchor, std::max(anchor + 1, from))) {
    std::size_t start = anchor;
    while (start > from && trigger.in_run(text[start - 1])) --start;
    if (const std::size_t end = rewriter.replace_at(start); end != npos) from = end;
  }
  rewriter.finish();
}

void apply(std::string& text, const CompiledRedaction& redaction) {
  const Trigger& trigger = *redaction.trigger;
  if (!trigger.starts.front().empty())
    replace_at_starts(text, redaction);
  else if (trigger.anchor != 0)
    replace_at_anchors(text, redaction);
  else if (text.find(trigger.contains) != npos)
    RE2::GlobalReplace(&text, *redaction.regex, redaction.rewrite);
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
