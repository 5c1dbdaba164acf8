#pragma once

#include <string>

namespace tessarin::uuid {

// A fresh random (version-4) UUID as 32 lowercase hexadecimal digits, no hyphens.
[[nodiscard]] std::string v4_hex();

}  // namespace tessarin::uuid
