#include "update.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::update {
namespace {

// The last piece of `text` between Unicode white space; empty when there is none.
std::string_view last_word(std::string_view text) {
  std::size_t word_start = 0;
  std::string_view last;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    const std::size_t next = i + c.length;
    if (c.valid && is_unicode_whitespace(c.code_point))
      word_start = next;
    else
      last = text.substr(word_start, next - word_start);
    i = next;
  }
  return last;
}

}  // namespace

Result<semver::Version> parse_cli_version(std::string_view text) {
  const std::string_view word = last_word(text);
  if (word.empty()) return Error::other("The version output was empty.");
  return semver::Version::parse(word).with_context(
      [&] { return fmt::format("The reported version {} is not semver.", debug_quote(word)); });
}

}  // namespace tessarin::update
