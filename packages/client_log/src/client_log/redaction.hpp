#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessarin::client_log::redaction {

// Compacts backend error texts, applies the ten redactions in order and truncates the result
// to `limit` characters (Unicode scalar values), ending a cut text in " [+N chars]" where N
// is how far it exceeded the limit. Ill-formed UTF-8 is replaced by U+FFFD first.
[[nodiscard]] std::string redact(std::string_view text, std::size_t limit);

// Whether a field name matches the private-key pattern anywhere.
[[nodiscard]] bool is_private_key(std::string_view name);

}  // namespace tessarin::client_log::redaction
