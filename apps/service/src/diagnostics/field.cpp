/*
 * Renders field values as console text: numbers through fmt, 128-bit integers digit by digit, text
 * quoted, bytes as hexadecimal and errors as their chain of causes.
 */
#include "diagnostics/field.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::diagnostics {
std::string bytes_text(std::span<const std::uint8_t> bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i)
    fmt::format_to(std::back_inserter(text), "{}{:02x}", i == 0 ? "" : " ", bytes[i]);
  text += ']';
  return text;
}

std::string uint128_text(UInt128 value) {
  std::string digits;
  // Digits come out least significant first and are reversed afterwards; the do-while makes zero
  // produce "0" instead of an empty string.
  do {
    digits += static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string int128_text(Int128 value) {
  if (value >= 0) return uint128_text(static_cast<UInt128>(value));
  // Negating in the unsigned type also covers the most negative value.
  return "-" + uint128_text(UInt128(0) - static_cast<UInt128>(value));
}

std::string to_text(const Value& value) {
  return value.visit([](double number) { return fmt::format("{}", number); },
                     [](std::int64_t number) { return fmt::format("{}", number); },
                     [](std::uint64_t number) { return fmt::format("{}", number); },
                     [](Int128 number) { return int128_text(number); },
                     [](UInt128 number) { return uint128_text(number); },
                     [](bool flag) { return std::string(flag ? "true" : "false"); },
                     [](std::string_view text) { return debug_quote(text); },
                     [](Bytes bytes) { return bytes_text(bytes.data); },
                     [](ErrorRef error) { return error.error->chain(); });
}

}  // namespace tessarin::diagnostics
