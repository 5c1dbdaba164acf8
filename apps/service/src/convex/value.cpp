/*
 * Encodes backend values to JSON and decodes them back in the backend's wire form. Plain JSON
 * carries null, booleans, strings, arrays, objects and finite doubles other than -0. 64-bit
 * integers, bytes and the doubles JSON cannot carry go as a one-member object whose key names the
 * form and whose value is Base64; the eight-byte numbers are stored little-endian. decode
 * recognises these forms through kSpecialForms and refuses the retired $set and $map. Timestamps
 * use the same eight-byte Base64 encoding without the wrapping object.
 */
#include "convex/value.hpp"

#include <sodium.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "base64.hpp"
#include "json.hpp"

namespace tessarin::convex {
namespace {

constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

Error value_error(std::string message) {
  return Error(ErrorKind::Json, std::move(message));
}

std::string to_base64(std::span<const std::uint8_t> bytes) {
  // The encoded length reported by libsodium includes room for a terminating NUL, which is why one
  // character is removed afterwards.
  std::string text(sodium_base64_encoded_len(bytes.size(), kBase64), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kBase64);
  text.pop_back();  // the terminating NUL
  return text;
}

// `what` names the text in the error: the special form's key or the timestamp.
Result<BackendValue::Bytes> from_base64(std::string_view text, std::string_view what) {
  const std::optional<std::string> bytes = base64::decode(text, base64::Alphabet::standard);
  if (!bytes) return value_error(fmt::format("Invalid Base64 in {}", what));
  return BackendValue::Bytes(bytes->begin(), bytes->end());
}

// Byte i holds bits 8i to 8i+7; for example, 1 gives bytes 01 00 00 00 00 00 00 00.
std::array<std::uint8_t, 8> little_endian(std::uint64_t number) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
  return bytes;
}

Result<std::uint64_t> eight_bytes(std::string_view text, std::string_view what,
                                  std::string_view length_message) {
  const BackendValue::Bytes bytes = TRY(from_base64(text, what));
  // Valid Base64 of any other length is refused, for example twelve characters that decode to nine
  // bytes.
  if (bytes.size() != 8) return value_error(std::string(length_message));
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    number |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return number;
}

json::Value special_form(std::string_view key, std::string text) {
  json::Value object = json::Value::object();
  object.get_ref<json::Object&>().emplace_back(key, std::move(text));
  return object;
}

// Only NaN, the infinities and -0 need the special form: a JSON number carries the rest.
bool is_plain_number(double number) {
  // -0 compares equal to 0, so only the sign bit tells them apart; a plain JSON number would lose
  // that sign.
  return std::isfinite(number) && !(number == 0 && std::signbit(number));
}

struct Encoder {
  json::Value operator()(std::nullptr_t) const { return nullptr; }
  json::Value operator()(std::int64_t integer) const {
    // Integers always take this form, even small ones, which is why decode reads every plain JSON
    // number as a double.
    return special_form("$integer", to_base64(little_endian(static_cast<std::uint64_t>(integer))));
  }
  json::Value operator()(double number) const {
    if (is_plain_number(number)) return number;
    return special_form("$float", to_base64(little_endian(std::bit_cast<std::uint64_t>(number))));
  }
  json::Value operator()(bool boolean) const { return boolean; }
  json::Value operator()(const std::string& text) const { return text; }
  json::Value operator()(const BackendValue::Bytes& bytes) const {
    return special_form("$bytes", to_base64(bytes));
  }
  json::Value operator()(const BackendValue::Array& items) const {
    json::Value array = json::Value::array();
    json::Array& elements = array.get_ref<json::Array&>();
    elements.reserve(items.size());
    for (const BackendValue& item : items) elements.push_back(encode(item));
    return array;
  }
  json::Value operator()(const BackendValue::Object& members) const { return encode(members); }
};

Result<std::string_view> base64_text(const json::Value& content) {
  if (!content.is_string()) return json::invalid_type(content, "a Base64 string");
  return std::string_view(content.get_ref<const std::string&>());
}

Result<BackendValue> decode_integer(const json::Value& content) {
  const std::uint64_t bits = TRY(
      eight_bytes(TRY(base64_text(content)), "\"$integer\"", "Int64 must be exactly eight bytes"));
  return BackendValue(static_cast<std::int64_t>(bits));
}

Result<BackendValue> decode_float(const json::Value& content) {
  const std::uint64_t bits = TRY(
      eight_bytes(TRY(base64_text(content)), "\"$float\"", "Float64 must be exactly eight bytes"));
  const double number = std::bit_cast<double>(bits);
  // A finite nonzero double must arrive as a JSON number; NaN, the infinities and zero of either
  // sign are accepted in this form.
  if (std::isfinite(number) && number != 0)
    return value_error(fmt::format("Float64 {} should be encoded as a number", number));
  return BackendValue(number);
}

Result<BackendValue> decode_bytes(const json::Value& content) {
  return BackendValue(TRY(from_base64(TRY(base64_text(content)), "\"$bytes\"")));
}

// `kind` is "Set" or "Map", which the backend no longer sends.
Result<BackendValue> refuse_retired(std::string_view kind, const json::Value& content) {
  return value_error(
      fmt::format("Received a {} which is no longer supported as a Convex type, with values: {}",
                  kind, json::to_compact(content)));
}

struct SpecialForm {
  std::string_view key;
  Result<BackendValue> (*decode)(const json::Value& content);
};

constexpr SpecialForm kSpecialForms[] = {
    {"$integer", decode_integer},
    {"$float", decode_float},
    {"$bytes", decode_bytes},
    {"$set", [](const json::Value& content) { return refuse_retired("Set", content); }},
    {"$map", [](const json::Value& content) { return refuse_retired("Map", content); }},
};

// Only an object with exactly one member, whose key is one of the listed forms, is special;
// {"$integer": ..., "x": 1} is read as an ordinary object.
const SpecialForm* special_form_of(const json::Object& members) {
  if (members.size() != 1) return nullptr;
  for (const SpecialForm& form : kSpecialForms)
    if (members.front().first == form.key) return &form;
  return nullptr;
}

Result<BackendValue> decode_object(const json::Object& members) {
  if (const SpecialForm* form = special_form_of(members))
    return form->decode(members.front().second);
  BackendValue::Object object;
  for (const auto& [key, member] : members) {
    // try_emplace leaves an existing entry in place, so a repeated key is detected and refused
    // instead of overwriting the earlier one.
    const auto [entry, inserted] = object.try_emplace(key);
    if (!inserted) return json::duplicate_field(key);
    entry->second = TRY(decode(member));
  }
  return BackendValue(std::move(object));
}

Result<BackendValue> decode_array(const json::Array& elements) {
  BackendValue::Array items;
  items.reserve(elements.size());
  for (const json::Value& element : elements) items.push_back(TRY(decode(element)));
  return BackendValue(std::move(items));
}

}  // namespace

json::Value encode(const BackendValue& value) {
  return std::visit(Encoder{}, value.data());
}

json::Value encode(const BackendValue::Object& members) {
  json::Value object = json::Value::object();
  json::Object& entries = object.get_ref<json::Object&>();
  entries.reserve(members.size());
  for (const auto& [key, member] : members) entries.emplace_back(key, encode(member));
  return object;
}

Result<BackendValue> decode(const json::Value& json) {
  switch (json.type()) {
    case json::Value::value_t::null: return BackendValue();
    case json::Value::value_t::boolean: return BackendValue(json.get<bool>());
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
    // Every JSON number, integral or not, becomes a double, since integers among backend values
    // use the $integer form.
    case json::Value::value_t::number_float: return BackendValue(json.get<double>());
    case json::Value::value_t::string: return BackendValue(json.get<std::string>());
    case json::Value::value_t::array: return decode_array(json.get_ref<const json::Array&>());
    case json::Value::value_t::object: return decode_object(json.get_ref<const json::Object&>());
    case json::Value::value_t::binary:
    case json::Value::value_t::discarded: break;
  }
  return json::invalid_type(json, "a backend value");
}

std::string encode_timestamp(Timestamp timestamp) {
  return to_base64(little_endian(timestamp.value));
}

Result<Timestamp> decode_timestamp(std::string_view text) {
  const std::uint64_t value =
      TRY(eight_bytes(text, "a timestamp", "Timestamp must be exactly eight bytes"));
  // The eight bytes are read as unsigned so that this check can see the top bit; only values up to
  // the largest int64 are accepted.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return value_error(
        fmt::format("Timestamp {} is above the largest signed 64-bit number", value));
  return Timestamp{value};
}

}  // namespace tessarin::convex
