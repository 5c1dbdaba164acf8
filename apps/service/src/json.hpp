#pragma once

// Strict JSON for every record the service reads or writes.
//
// Parsing
//   `parse_strict(text)` accepts exactly one JSON value with optional white space around it.
//   Trailing data, comments, a byte-order mark, numbers out of the double range and nesting
//   deeper than `kMaxDepth` are refused; nothing throws. Objects keep their members in order,
//   and a repeated key is kept as a second member (`RepeatedKeys::keep`), so that a record
//   reader can refuse it (`find`, `at` and `[]` see the first one; iterating sees all);
//   `RepeatedKeys::last_wins` gives the usual document behaviour instead (the last value, at
//   the first key's place), for files that are edited and written back.
//
// Records
//   A record is a plain struct plus one `constexpr` function found by argument-dependent
//   lookup, `json_record(json::Tag<T>)`, that returns its field table:
//
//     struct Probe {
//       std::optional<std::string> version;
//       std::optional<std::string> executable;
//     };
//     constexpr auto json_record(json::Tag<Probe>) {
//       return json::record("Probe", json::field<&Probe::version>("version"),
//                           json::field<&Probe::executable>("executable"));
//     }
//
//   and then `json::read<Probe>(value)`, `json::read_text<Probe>(text)`, `json::write(probe)`.
//
//   - `field<&T::m>(key)`: required, unless `m` is a `std::optional`, which is optional:
//     a missing key or null gives nullopt.
//   - `defaulted<&T::m>(key)`: a missing key (or a missing trailing array element) leaves
//     the member as the default-constructed record has it; null is refused unless the member
//     is optional.
//   - `record(name, fields...)` ignores keys it does not know;
//     `record(name, UnknownKeys::refuse, fields...)` refuses them.
//   Reading accepts an object, keys in any order. A record whose peers may send it as an
//   array holding the values in declaration order opts in with
//   `record(name, ArrayForm::accept, fields...)` (after `UnknownKeys`, where both are given);
//   any other record refuses an array. Writing gives an object with every key in declaration
//   order and absent values as null. Member types: bool, std::string, double (any JSON number),
//   std::uint8_t, std::uint32_t, std::uint64_t, std::int64_t, std::filesystem::path,
//   json::Value (any value, null included), std::optional and std::vector of these, other
//   records and enumerations.
//   `read_naming_keys<T>` adds the key to a member's failure, for files a person edits;
//   `toml_record::read<T>` reads a TOML file through the same table.
//
//   Enumerations whose values are 0..N-1 are written as their names and read from a name or
//   from an object whose one key is the name and whose value is null:
//
//     enum class PingKind { ask, ping };
//     constexpr auto json_enum(json::Tag<PingKind>) { return json::names("ask", "ping"); }
//
// Errors
//   Every failure is an `Error` of kind `Json` with one of these texts, which callers wrap in
//   their own sentence:
//     missing field `createdAt`                     duplicate field `kind`
//     unknown field `x`, expected `a` or `b`        unknown variant `ASK`, expected `ask` or `ping`
//     invalid type: string "1", expected f64        invalid type: null, expected struct AgentView
//     invalid length 5, expected struct AgentView with 6 elements
//     invalid length 7, expected fewer elements in array
//     invalid value: map, expected map with a single key
//   Parsing errors end with " at line L column C". A tagged union is read by hand with these
//   error functions: find the tag among the members, then read the variant's own record from
//   the same object (its table ignores the tag key).
//
// Writing
//   `to_compact` and `to_pretty` (two-space indentation, final line feed). A whole double is
//   written with ".0", so a time stays a floating-point number. Text that is not UTF-8 is
//   written with U+FFFD in place of the ill-formed bytes.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace tessarin::json {

using Value = nlohmann::ordered_json;
using Object = Value::object_t;
using Array = Value::array_t;

// Arrays and objects nested deeper than this are refused while parsing.
inline constexpr std::size_t kMaxDepth = 128;

// `refuse` fails the parse at the first repeated key, at any depth, with `duplicate_field`.
enum class RepeatedKeys { keep, last_wins, refuse };

[[nodiscard]] Result<Value> parse_strict(std::string_view text,
                                         RepeatedKeys repeated = RepeatedKeys::keep);

[[nodiscard]] std::string to_compact(const Value& value);
[[nodiscard]] std::string to_pretty(const Value& value);

// Removes the first member named `key` by moving the last member into its place, and gives
// its value; nothing when `object` is not an object or has no such member.
std::optional<Value> swap_remove(Value& object, std::string_view key);

// The error texts, for readers that cannot be a field table (tagged unions).
[[nodiscard]] Error missing_field(std::string_view key);
[[nodiscard]] Error duplicate_field(std::string_view key);
[[nodiscard]] Error unknown_field(std::string_view key, std::span<const std::string_view> known);
[[nodiscard]] Error unknown_variant(std::string_view name,
                                    std::span<const std::string_view> variants);
[[nodiscard]] Error invalid_type(const Value& found, std::string_view expected);
[[nodiscard]] Error invalid_value(const Value& found, std::string_view expected);
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);

template <class T>
struct Tag {};

enum class Presence { required, optional, defaulted };
enum class UnknownKeys { ignore, refuse };
enum class ArrayForm { refuse, accept };

// One row of a field table; built by `field` and `defaulted`.
struct FieldSpec {
  std::string_view key;
  Presence presence;
  Result<void> (*read)(const Value& value, void* record);
  Value (*write)(const void* record);
};

template <std::size_t N>
struct RecordSpec {
  std::string_view name;
  UnknownKeys unknown_keys;
  ArrayForm array_form;
  std::array<FieldSpec, N> fields;
};

// How one C++ type is read from and written to JSON.
template <class T>
struct Codec;

template <class T>
[[nodiscard]] Result<T> read(const Value& value) {
  return Codec<T>::read(value);
}

template <class T>
[[nodiscard]] Result<T> read_text(std::string_view text) {
  const Value value = TRY(parse_strict(text));
  return Codec<T>::read(value);
}

template <class T>
[[nodiscard]] Value write(const T& value) {
  return Codec<T>::write(value);
}

namespace detail {

template <class>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
  using Record = R;
  using Type = M;
};

template <class>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <auto Member>
Result<void> read_member(const Value& value, void* record) {
  using Of = MemberOf<decltype(Member)>;
  static_cast<typename Of::Record*>(record)->*Member = TRY(Codec<typename Of::Type>::read(value));
  return {};
}

template <auto Member>
Value write_member(const void* record) {
  using Of = MemberOf<decltype(Member)>;
  return Codec<typename Of::Type>::write(static_cast<const typename Of::Record*>(record)->*Member);
}

struct RecordShape {
  std::string_view name;
  UnknownKeys unknown_keys;
  ArrayForm array_form;
  std::span<const FieldSpec> fields;
};
enum class MemberErrors { as_is, name_key };

[[nodiscard]] Result<void> read_record(const Value& value, const RecordShape& shape, void* record,
                                       MemberErrors member_errors);
[[nodiscard]] Value write_record(std::span<const FieldSpec> fields, const void* record);
// The index of the variant named by `value`.
[[nodiscard]] Result<std::size_t> read_variant(const Value& value,
                                               std::span<const std::string_view> names);

}  // namespace detail

template <auto Member>
constexpr FieldSpec field(std::string_view key) {
  using Type = typename detail::MemberOf<decltype(Member)>::Type;
  return {key, detail::kIsOptional<Type> ? Presence::optional : Presence::required,
          &detail::read_member<Member>, &detail::write_member<Member>};
}

template <auto Member>
constexpr FieldSpec defaulted(std::string_view key) {
  return {key, Presence::defaulted, &detail::read_member<Member>, &detail::write_member<Member>};
}

template <std::same_as<FieldSpec>... Fields>
constexpr RecordSpec<sizeof...(Fields)> record(std::string_view name, UnknownKeys unknown_keys,
                                               ArrayForm array_form, Fields... fields) {
  return {name, unknown_keys, array_form, {fields...}};
}

template <std::same_as<FieldSpec>... Fields>
constexpr RecordSpec<sizeof...(Fields)> record(std::string_view name, Fields... fields) {
  return record(name, UnknownKeys::ignore, ArrayForm::refuse, fields...);
}

template <std::same_as<FieldSpec>... Fields>
constexpr RecordSpec<sizeof...(Fields)> record(std::string_view name, UnknownKeys unknown_keys,
                                               Fields... fields) {
  return record(name, unknown_keys, ArrayForm::refuse, fields...);
}

template <std::same_as<FieldSpec>... Fields>
constexpr RecordSpec<sizeof...(Fields)> record(std::string_view name, ArrayForm array_form,
                                               Fields... fields) {
  return record(name, UnknownKeys::ignore, array_form, fields...);
}

template <std::convertible_to<std::string_view>... Names>
constexpr std::array<std::string_view, sizeof...(Names)> names(Names... variants) {
  return {std::string_view(variants)...};
}

template <class T>
concept Described = requires {
  json_record(Tag<T>{});
};

template <class T>
concept Named = std::is_enum_v<T> && requires {
  json_enum(Tag<T>{});
};

template <Named E>
[[nodiscard]] constexpr std::string_view enum_name(E value) {
  return json_enum(Tag<E>{})[static_cast<std::size_t>(value)];
}

template <>
struct Codec<bool> {
  static Result<bool> read(const Value& value);
  static Value write(bool value) { return value; }
};

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Value& value);
  static Value write(const std::string& value) { return value; }
};

// Any JSON number; an integer is taken as its floating-point value.
template <>
struct Codec<double> {
  static Result<double> read(const Value& value);
  static Value write(double value) { return value; }
};

template <>
struct Codec<std::uint8_t> {
  static Result<std::uint8_t> read(const Value& value);
  static Value write(std::uint8_t value) { return value; }
};

template <>
struct Codec<std::uint32_t> {
  static Result<std::uint32_t> read(const Value& value);
  static Value write(std::uint32_t value) { return value; }
};

template <>
struct Codec<std::uint64_t> {
  static Result<std::uint64_t> read(const Value& value);
  static Value write(std::uint64_t value) { return value; }
};

template <>
struct Codec<std::int64_t> {
  static Result<std::int64_t> read(const Value& value);
  static Value write(std::int64_t value) { return value; }
};

// A path is a JSON string; written as text, ill-formed UTF-8 replaced.
template <>
struct Codec<std::filesystem::path> {
  static Result<std::filesystem::path> read(const Value& value);
  static Value write(const std::filesystem::path& value);
};

// Any JSON value, null included, passed through unchanged.
template <>
struct Codec<Value> {
  static Result<Value> read(const Value& value) { return value; }
  static Value write(const Value& value) { return value; }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(const Value& value) {
    if (value.is_null()) return std::optional<T>();
    return std::optional<T>(TRY(Codec<T>::read(value)));
  }
  static Value write(const std::optional<T>& value) {
    return value ? Codec<T>::write(*value) : Value();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(const Value& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.size());
    for (const Value& item : value) items.push_back(TRY(Codec<T>::read(item)));
    return items;
  }
  static Value write(const std::vector<T>& items) {
    Value array = Value::array();
    for (const T& item : items) array.push_back(Codec<T>::write(item));
    return array;
  }
};

template <Described T>
struct Codec<T> {
  static constexpr auto kSpec = json_record(Tag<T>{});

  static Result<T> read(const Value& value,
                        detail::MemberErrors member_errors = detail::MemberErrors::as_is) {
    T record{};
    TRY(detail::read_record(value, {kSpec.name, kSpec.unknown_keys, kSpec.array_form, kSpec.fields},
                            &record, member_errors));
    return record;
  }
  static Value write(const T& record) { return detail::write_record(kSpec.fields, &record); }
};

template <Named E>
struct Codec<E> {
  static constexpr auto kNames = json_enum(Tag<E>{});

  static Result<E> read(const Value& value) {
    return static_cast<E>(TRY(detail::read_variant(value, kNames)));
  }
  static Value write(E value) { return std::string(enum_name(value)); }
};

// Like `read`, but the failure of a member's value also names its key, as a person editing a
// file needs: invalid type: string "yes", expected a boolean for key `read_only`.
template <Described T>
[[nodiscard]] Result<T> read_naming_keys(const Value& value) {
  return Codec<T>::read(value, detail::MemberErrors::name_key);
}

}  // namespace tessarin::json
