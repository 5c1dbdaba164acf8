#pragma once

#include <string>
#include <string_view>

namespace tessarin::test {

// Standard Base64 with pad characters (RFC 4648, section 4).
[[nodiscard]] std::string base64(std::string_view bytes);
// The URL-safe alphabet without pad characters (RFC 4648, section 5), as JWTs use.
[[nodiscard]] std::string base64url(std::string_view bytes);

}  // namespace tessarin::test
