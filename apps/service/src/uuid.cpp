/*
 * Formats 16 random bytes from libuuid as UUID text, either as bare hexadecimal digits or in
 * hyphenated form.
 */
#include "uuid.hpp"

#include <uuid/uuid.h>

namespace tessarin::uuid {

std::string v4_hex() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High nibble first: byte 0xA7 gives "a7".
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

std::string v4_hyphenated() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  // 36 characters plus the terminating NUL that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(bytes, text);
  return text;
}

}  // namespace tessarin::uuid
