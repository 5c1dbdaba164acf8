#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessarin {

// One step of UTF-8 decoding. An ill-formed sequence yields U+FFFD over its maximal
// ill-formed subpart, which is how a lossy conversion replaces it.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

[[nodiscard]] Utf8Char decode_utf8(std::string_view text, std::size_t position);
void append_utf8(std::string& out, char32_t code_point);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);
// A path as text for messages: its bytes, ill-formed UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string display(const std::filesystem::path& path);

// The `{:?}` form: double quotes, backslash escapes for quote, backslash and control
// characters, `\xNN` for bytes that are not UTF-8.
[[nodiscard]] std::string debug_quote(std::string_view text);

// The Unicode White_Space property, which `isspace` does not cover.
[[nodiscard]] bool is_unicode_whitespace(char32_t code_point);
[[nodiscard]] std::string_view trim_whitespace(std::string_view text);
[[nodiscard]] bool contains_whitespace(std::string_view text);

// Equal when ASCII letters are compared without their case (HTTP header names).
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace tessarin
