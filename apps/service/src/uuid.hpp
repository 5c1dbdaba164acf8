#pragma once

#include <string>

namespace tessarin::uuid {

// A fresh random (version-4) UUID as 32 lowercase hexadecimal digits, no hyphens.
[[nodiscard]] std::string v4_hex();
// A fresh random (version-4) UUID in lowercase hyphenated form, 8-4-4-4-12 digits.
[[nodiscard]] std::string v4_hyphenated();

}  // namespace tessarin::uuid
