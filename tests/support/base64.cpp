/*
 * Encodes bytes as Base64 through libsodium, in the padded standard variant or the URL-safe
 * unpadded one.
 */
#include "support/base64.hpp"

#include <sodium.h>

namespace tessarin::test {
namespace {

std::string encode(std::string_view bytes, int variant) {
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  // sodium_base64_encoded_len counts the terminating NUL, so 3 bytes get a 5-character buffer and
  // 4 characters of text.
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

}  // namespace

std::string base64(std::string_view bytes) {
  return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url(std::string_view bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace tessarin::test
