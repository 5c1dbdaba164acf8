#include "client_log/patterns.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace tessarin::client_log::patterns {
namespace {

constexpr std::string_view kSpaceSet = R"(\t\n\x0B\f\r )";

}  // namespace

std::string re2_pattern(std::string_view pattern) {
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

std::string re2_rewrite(std::string_view replacement) {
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

std::unique_ptr<re2::RE2> compile(std::string_view pattern) {
  RE2::Options options;
  // In UTF-8 mode RE2 would also fold U+017F into "s" and U+212A into "k". Every pattern
  // starts and ends its matches on ASCII bytes, so a match never splits a UTF-8 sequence.
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  auto regex = std::make_unique<RE2>(re2_pattern(pattern), options);
  if (!regex->ok()) {
    std::fprintf(stderr, "client log patterns are valid: %s\n", regex->error().c_str());
    std::abort();
  }
  return regex;
}

}  // namespace tessarin::client_log::patterns
