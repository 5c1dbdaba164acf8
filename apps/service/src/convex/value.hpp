#pragma once

// Values as the backend knows them, and their JSON form on the wire and towards record readers:
//
//   null, true/false, "text"       as themselves
//   64-bit float                   a JSON number; NaN, ±infinity and -0 as {"$float": B}
//   64-bit integer                 {"$integer": B}
//   bytes                          {"$bytes": B}
//   array, object                  element by element; object keys in byte order
//
// where B is standard Base64 with padding of the little-endian bytes. Reading takes any JSON
// number as a float and refuses the retired {"$set": ...} and {"$map": ...} forms.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"

namespace tessarin::convex {

class BackendValue {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Array = std::vector<BackendValue>;
  // std::string orders by unsigned bytes, which is the backend's key order.
  using Object = std::map<std::string, BackendValue, std::less<>>;
  using Data =
      std::variant<std::nullptr_t, std::int64_t, double, bool, std::string, Bytes, Array, Object>;

  // Deliberately no constructor from `int`: whether 100 is an integer or a float matters here.
  BackendValue() = default;
  BackendValue(std::nullptr_t) {}
  BackendValue(std::int64_t integer) : data_(integer) {}
  BackendValue(double number) : data_(number) {}
  BackendValue(bool boolean) : data_(boolean) {}
  BackendValue(std::string text) : data_(std::move(text)) {}
  BackendValue(const char* text) : data_(std::string(text)) {}
  BackendValue(Bytes bytes) : data_(std::move(bytes)) {}
  BackendValue(Array items) : data_(std::move(items)) {}
  BackendValue(Object members) : data_(std::move(members)) {}

  [[nodiscard]] const Data& data() const { return data_; }
  [[nodiscard]] Data& data() { return data_; }

  bool operator==(const BackendValue&) const = default;

 private:
  Data data_;
};

// The JSON form above. Writing cannot fail.
[[nodiscard]] nlohmann::ordered_json encode(const BackendValue& value);
[[nodiscard]] nlohmann::ordered_json encode(const BackendValue::Object& members);

// Reads the JSON form; a failure is an error of kind Json. A key repeated in an object is
// refused, as in every record this service reads.
[[nodiscard]] Result<BackendValue> decode(const nlohmann::ordered_json& json);

// An opaque server time. On the wire: its 8 little-endian bytes in standard Base64 (12
// characters); a received time above 2^63 - 1 is refused.
struct Timestamp {
  std::uint64_t value = 0;

  auto operator<=>(const Timestamp&) const = default;
};

[[nodiscard]] std::string encode_timestamp(Timestamp timestamp);
[[nodiscard]] Result<Timestamp> decode_timestamp(std::string_view text);

}  // namespace tessarin::convex
