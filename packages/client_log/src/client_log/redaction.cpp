#include "client_log/redaction.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::client_log::redaction {
namespace {

// The dialect's `\s`; RE2's own class leaves out the vertical tab.
constexpr std::string_view kSpaceSet = R"(\t\n\x0B\f\r )";

std::string to_re2_pattern(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char escaped = pattern[++i];
      if (escaped == 's')
        out += in_class ? std::string(kSpaceSet) : fmt::format("[{}]", kSpaceSet);
      else
        out += {c, escaped};
      continue;
    }
    if (c == '[' && !in_class)
      in_class = true;
    else if (c == ']' && in_class)
      in_class = false;
    out += c;
  }
  return out;
}

// "${N}" becomes RE2's "\N"; RE2 gives an empty text for a group that did not take part.
std::string to_re2_rewrite(std::string_view replacement) {
  std::string out;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    if (replacement.substr(i).starts_with("${") && i + 3 < replacement.size() &&
        replacement[i + 3] == '}') {
      out += {'\\', replacement[i + 2]};
      i += 3;
    } else if (replacement[i] == '\\') {
      out += R"(\\)";
    } else {
      out += replacement[i];
    }
  }
  return out;
}

std::unique_ptr<RE2> compile(std::string_view pattern) {
  RE2::Options options;
  // Read as Latin-1, "(?i)" folds ASCII letters only; in UTF-8 mode RE2 would also fold
  // U+017F into "s" and U+212A into "k". Every pattern starts and ends its matches on
  // ASCII bytes, so a match never splits a UTF-8 sequence.
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  auto regex = std::make_unique<RE2>(to_re2_pattern(pattern), options);
  if (!regex->ok()) {
    std::fprintf(stderr, "client log patterns are valid: %s\n", regex->error().c_str());
    std::abort();
  }
  return regex;
}

struct CompiledRedaction {
  std::unique_ptr<RE2> regex;
  std::string rewrite;
};

struct Patterns {
  std::unique_ptr<RE2> convex;
  std::unique_ptr<RE2> private_key;
  std::array<CompiledRedaction, kRedactions.size()> redactions;
};

const Patterns& patterns() {
  static const Patterns compiled = [] {
    Patterns patterns{compile(kConvexPattern), compile(kPrivateKeyPattern), {}};
    for (std::size_t i = 0; i < kRedactions.size(); ++i)
      patterns.redactions[i] = {compile(kRedactions[i].pattern),
                                to_re2_rewrite(kRedactions[i].replacement)};
    return patterns;
  }();
  return compiled;
}

// The first line feed at or after `from` that starts a stack-frame line (blanks, then
// "at "), or npos.
std::size_t find_frame_line(std::string_view text, std::size_t from) {
  for (std::size_t feed = text.find('\n', from); feed != std::string_view::npos;
       feed = text.find('\n', feed + 1)) {
    std::size_t i = feed + 1;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i > feed + 1 && text.substr(i, 3) == "at ") return feed;
  }
  return std::string_view::npos;
}

// Keeps a backend error tag and the stack frames after it but drops the message between
// them (it may quote arguments), and keeps "Object:"/"Value:" line heads without values.
std::string compact(std::string text) {
  const RE2& convex = *patterns().convex;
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
      position = frame == std::string_view::npos ? text.size() : frame;
    } else {
      out.append(groups[2].data(), groups[2].size());
      position = end;
    }
  } while (convex.Match(text, position, text.size(), RE2::UNANCHORED, groups, 3));
  out.append(text, position);
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

// The byte offset at which character number `chars` (from 0) starts.
std::size_t byte_offset(std::string_view text, std::size_t chars) {
  std::size_t offset = 0;
  for (; offset < text.size(); ++offset) {
    if ((static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) continue;
    if (chars == 0) break;
    --chars;
  }
  return offset;
}

std::string truncate(std::string text, std::size_t limit) {
  const std::size_t count = count_chars(text);
  if (count <= limit) return text;
  const std::string suffix = fmt::format(" [+{} chars]", count - limit);
  const std::size_t keep = limit > suffix.size() ? limit - suffix.size() : 0;
  text.resize(byte_offset(text, keep));
  text += suffix;
  return text;
}

}  // namespace

std::string redact(std::string_view text, std::size_t limit) {
  std::string out = compact(lossy_utf8(text));
  for (const CompiledRedaction& redaction : patterns().redactions)
    RE2::GlobalReplace(&out, *redaction.regex, redaction.rewrite);
  return truncate(std::move(out), limit);
}

bool is_private_key(std::string_view name) {
  return RE2::PartialMatch(name, *patterns().private_key);
}

}  // namespace tessarin::client_log::redaction
