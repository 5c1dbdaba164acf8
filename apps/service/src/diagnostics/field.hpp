#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "error.hpp"

// The typed values of event and span fields. A field refers to the caller's data without
// copying it, so it lives only for the logging call that names it.
namespace tessarin::diagnostics {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// A byte string; logged as "[68 69]".
struct Bytes {
  std::span<const std::uint8_t> data;
};

// An error with its chain of causes, logged as an error object.
struct ErrorRef {
  const Error* error;
};

[[nodiscard]] inline ErrorRef error(const Error& error) {
  return ErrorRef{&error};
}
[[nodiscard]] inline Bytes bytes(std::span<const std::uint8_t> data) {
  return Bytes{data};
}

template <class T>
concept Character = std::same_as<T, char> || std::same_as<T, signed char> ||
    std::same_as<T, unsigned char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;

namespace detail {
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
}  // namespace detail

class Value {
 public:
  using Storage = std::variant<double, std::int64_t, std::uint64_t, Int128, UInt128, bool,
                               std::string_view, Bytes, ErrorRef>;

  template <std::floating_point T>
  Value(T value) : storage_(static_cast<double>(value)) {}
  template <std::signed_integral T>
  requires(!Character<T>) Value(T value) : storage_(static_cast<std::int64_t>(value)) {}
  template <std::unsigned_integral T>
  requires(!Character<T> && !std::same_as<T, bool>) Value(T value)
      : storage_(static_cast<std::uint64_t>(value)) {}
  Value(Int128 value) : storage_(value) {}
  Value(UInt128 value) : storage_(value) {}
  template <std::same_as<bool> T>
  Value(T value) : storage_(value) {}
  Value(std::string_view text) : storage_(text) {}
  Value(const std::string& text) : storage_(std::string_view(text)) {}
  Value(const char* text) : storage_(std::string_view(text != nullptr ? text : "")) {}
  Value(Bytes bytes) : storage_(bytes) {}
  Value(ErrorRef error) : storage_(error) {}

  [[nodiscard]] const Storage& storage() const { return storage_; }

  // Calls the one handler that takes the value's kind.
  template <class... Handlers>
  decltype(auto) visit(Handlers... handlers) const {
    return std::visit(detail::Overloaded<Handlers...>{std::move(handlers)...}, storage_);
  }

 private:
  Storage storage_;
};

struct Field {
  std::string_view name;
  Value value;
};

// A value as the console shows it: text quoted, an error as its chain.
[[nodiscard]] std::string to_text(const Value& value);
// "[68 69]": each byte as two lowercase hexadecimal digits.
[[nodiscard]] std::string bytes_text(std::span<const std::uint8_t> bytes);
// The decimal digits of a 128-bit integer.
[[nodiscard]] std::string int128_text(Int128 value);
[[nodiscard]] std::string uint128_text(UInt128 value);

}  // namespace tessarin::diagnostics
