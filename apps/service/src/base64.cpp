#include "base64.hpp"

#include <sodium.h>

#include <algorithm>

namespace tessarin::base64 {
namespace {

bool is_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool in_alphabet(char c, Alphabet alphabet) {
  if (is_letter_or_digit(c)) return true;
  if (alphabet == Alphabet::standard) return c == '+' || c == '/' || c == '=';
  return c == '-' || c == '_';
}

}  // namespace

std::optional<std::string> decode(std::string_view text, Alphabet alphabet) {
  // libsodium 1.0.18 reads every byte from 0x80 on as the alphabet's last digit, so it must
  // see only characters of the alphabet; it checks the padding and the trailing bits.
  if (!std::ranges::all_of(text, [&](char c) { return in_alphabet(c, alphabet); }))
    return std::nullopt;
  const int variant = alphabet == Alphabet::standard ? sodium_base64_VARIANT_ORIGINAL
                                                     : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // Without an end pointer, libsodium refuses text that it cannot read to the end.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, variant) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

}  // namespace tessarin::base64
