/*
 * Provides UTF-8 helpers built on a single decoder. `decode_utf8` reads one code point at a
 * position and applies the well-formed byte ranges, including a narrower second-byte range after
 * some lead bytes. On bad input it reports the maximal ill-formed subpart as one invalid step.
 * `is_valid_utf8`, `lossy_utf8`, `debug_quote`, `trim_whitespace` and `contains_whitespace` all
 * advance by the `length` that step returns. `display` applies the lossy conversion to a path's
 * native bytes, and `equal_ignoring_ascii_case` folds ASCII letters only.
 */
#include "text.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tessarin {
namespace {

// U+FFFD, the Unicode replacement character.
constexpr char32_t kReplacement = 0xFFFD;

// The number of continuation bytes a lead byte announces, the payload bits it carries, and the
// allowed range for the next byte.
struct LeadByte {
  int continuations;
  char32_t bits;
  int first_low;  // the second byte's range depends on the first
  int first_high;
};

bool classify_lead(unsigned char byte, LeadByte& lead) {
  // C0 and C1 would only encode overlong forms, and continuation bytes or F5–FF never start a
  // sequence, so all of them fall through to false.
  if (byte >= 0xC2 && byte <= 0xDF) {
    lead = {1, char32_t(byte & 0x1F), 0x80, 0xBF};
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    // After E0 the next byte must be A0–BF, which excludes overlong forms; after ED it must be
    // 80–9F, which excludes the surrogates.
    lead = {2, char32_t(byte & 0x0F), byte == 0xE0 ? 0xA0 : 0x80, byte == 0xED ? 0x9F : 0xBF};
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    // After F0 the next byte must be 90–BF, which excludes overlong forms; after F4 it must be
    // 80–8F, which caps the result at U+10FFFF.
    lead = {3, char32_t(byte & 0x07), byte == 0xF0 ? 0x90 : 0x80, byte == 0xF4 ? 0x8F : 0xBF};
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Precondition: `position` is below `text.size()`; it is not checked here.
Utf8Char decode_utf8(std::string_view text, std::size_t position) {
  const auto first = static_cast<unsigned char>(text[position]);
  if (first < 0x80) return {first, 1, true};
  LeadByte lead{};
  // A byte that cannot start a sequence is consumed alone.
  if (!classify_lead(first, lead)) return {kReplacement, 1, false};

  char32_t code_point = lead.bits;
  int low = lead.first_low;
  int high = lead.first_high;
  std::size_t next = position + 1;
  for (int i = 0; i < lead.continuations; ++i, ++next) {
    // A truncated sequence covers the lead plus the continuations seen so far; for example, E2 82
    // at the end of the text gives length 2.
    if (next >= text.size()) return {kReplacement, next - position, false};
    const int byte = static_cast<unsigned char>(text[next]);
    // The offending byte is not consumed, so it is decoded on the next step; for example, E0 80
    // gives length 1 here, and then 80 fails on its own.
    if (byte < low || byte > high) return {kReplacement, next - position, false};
    // Worked example for E2 82 AC: the lead gives 0x02, then (0x02<<6)|0x02 is 0x82, then
    // (0x82<<6)|0x2C is 0x20AC.
    code_point = (code_point << 6) | char32_t(byte & 0x3F);
    // Only the first continuation has a narrowed range; the rest take the full 80–BF.
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, next - position, true};
}

// Picks one to four bytes by magnitude; for example, U+FFFD is below 0x10000 and gives EF BF BD.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  // Valid input is copied unchanged without a second pass.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Each replacement writes three bytes, possibly more than it covers, so the output can outgrow
  // the input.
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.valid)
      out.append(bytes.substr(i, c.length));
    else
      append_utf8(out, kReplacement);
    i += c.length;
  }
  return out;
}

std::string display(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid) {
      // Every byte of the ill-formed subpart is escaped on its own, so E2 82 at the end becomes
      // \xE2\x82.
      for (std::size_t k = 0; k < c.length; ++k)
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i + k]));
    } else if (c.code_point == '"' || c.code_point == '\\') {
      out += '\\';
      out += static_cast<char>(c.code_point);
    } else if (c.code_point == '\n') {
      out += "\\n";
    } else if (c.code_point == '\r') {
      out += "\\r";
    } else if (c.code_point == '\t') {
      out += "\\t";
    } else if (c.code_point == 0) {
      out += "\\0";
    } else if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c.code_point));
    } else {
      // Any other valid character is copied as its original bytes.
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  out += '"';
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_whitespace(std::string_view text) {
  // `begin` starts at `text.size()` as a "nothing seen yet" marker, and `end` trails the last
  // content character.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    // Invalid bytes count as content, so they are never trimmed away.
    if (!c.valid || !is_unicode_whitespace(c.code_point)) {
      if (begin == text.size()) begin = i;
      end = i + c.length;
    }
    i += c.length;
  }
  // Empty or all-whitespace input gives an empty view; for " a ", `begin` is 1 and `end` is 2,
  // giving "a".
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

bool contains_whitespace(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    // Invalid bytes never count as whitespace.
    if (c.valid && is_unicode_whitespace(c.code_point)) return true;
    i += c.length;
  }
  return false;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    // Only A–Z are folded; any other byte, non-ASCII included, must match exactly, and texts of
    // different length are never equal.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::ranges::equal(a, b, {}, lower, lower);
}

}  // namespace tessarin
