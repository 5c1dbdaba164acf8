#pragma once

#include <optional>
#include <string>
#include <string_view>

// Strict Base64 decoding (RFC 4648) for every reader of the program.
namespace tessarin::base64 {

enum class Alphabet {
  standard,  // section 4, with pad characters
  url_safe,  // section 5, without pad characters, as JWTs use it
};

// The bytes that `text` encodes, or nothing unless `text` is exactly such an encoding: a
// character outside the alphabet, white space, a pad character out of place, missing or
// surplus padding and non-zero trailing bits all refuse it.
[[nodiscard]] std::optional<std::string> decode(std::string_view text, Alphabet alphabet);

}  // namespace tessarin::base64
