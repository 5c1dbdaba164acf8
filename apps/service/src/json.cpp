/*
 * Parses JSON text strictly into a Value that keeps object members in order, and reads records,
 * unit variants and scalars from it with messages that name the offending value. Builder takes
 * nlohmann's SAX events, keeps a stack of open containers and applies the chosen handling of
 * repeated keys. Parser failures become "at line L column C" messages, with Cursor recording how
 * far the lexer has read. Records are read by key from an object, or by position from an array
 * when the shape allows it, through FieldSpec read and write callbacks on an untyped record
 * pointer. Codec specialisations check the JSON type and range before converting.
 */
#include "json.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::json {
namespace {

Error json_error(std::string message) {
  return Error(ErrorKind::Json, std::move(message));
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // unknown_field and unknown_variant handle an empty list themselves, so this joins two or more
  // names.
  return fmt::format("one of `{}`", fmt::join(names, "`, `"));
}

// How a value that did not fit is named in an error.
std::string unexpected(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Value::value_t::string:
      return "string " + debug_quote(value.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary:
    case Value::value_t::discarded: break;
  }
  // Reached only for binary and discarded values, which a strict parse never yields because binary
  // events fail.
  return "unit value";
}

// The part of `text` after the first `separator`, or all of it.
std::string_view after(std::string_view text, std::string_view separator) {
  const std::size_t at = text.find(separator);
  // after("a] b", "] ") is "b", and a text without the separator comes back whole.
  return at == std::string_view::npos ? text : text.substr(at + separator.size());
}

// The lexer reads through this iterator, so that the builder knows how far it has got when
// it stops the parse itself.
class Cursor {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Every increment writes the new position through furthest_, so once the lexer stops, the shared
  // pointer lies one past the last character consumed. Equality compares positions only, which
  // lets the begin and end cursors meet.
  Cursor(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  Cursor& operator++() {
    *furthest_ = ++at_;
    return *this;
  }
  Cursor operator++(int) {
    Cursor before = *this;
    ++*this;
    return before;
  }
  bool operator==(const Cursor& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// " at line L column C" for the character before `offset`, counted from 1 as usual.
std::string position_text(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1;
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
  return fmt::format(" at line {} column {}", line, column);
}

// Builds the value from nlohmann's SAX events. Members are appended to the object's vector
// directly, which keeps a repeated key visible instead of silently merging it.
class Builder {
 public:
  Builder(std::string_view text, RepeatedKeys repeated)
      : text_(text), repeated_(repeated), furthest_(text.data()) {}

  Result<Value> parse() {
    // A leading UTF-8 byte order mark is refused before parsing starts.
    if (text_.starts_with("\xEF\xBB\xBF")) return json_error("expected value at line 1 column 1");
    bool parsed = false;
    try {
      // A handler returning false makes sax_parse return false with error_ already set. Anything
      // nlohmann throws becomes a Json error carrying its own text.
      parsed = Value::sax_parse(Cursor(text_.data(), &furthest_),
                                Cursor(text_.data() + text_.size(), &furthest_), this);
    } catch (const std::exception& exception) {
      return json_error(exception.what());
    }
    if (!parsed) return json_error(std::move(error_));
    return std::move(root_);
  }

  bool null() { return add(Value()); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(std::int64_t value) { return add(value); }
  bool number_unsigned(std::uint64_t value) { return add(value); }
  // nlohmann itself refuses a number outside the double range.
  bool number_float(double value, const std::string&) { return add(value); }
  bool string(std::string& value) { return add(std::move(value)); }
  bool binary(Value::binary_t&) { return fail("binary value in JSON text"); }
  bool start_object(std::size_t) { return open(Value::object()); }
  bool key(std::string& key) {
    // Only refuse mode checks here, against the members built so far in the innermost open object.
    // This error carries no position.
    if (repeated_ == RepeatedKeys::refuse && open_.back()->contains(key)) {
      error_ = duplicate_field(key).chain();
      return false;
    }
    // Held until the value event that follows, which place consumes.
    key_ = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& exception) {
    // Once a whole top-level value is complete, any further error can only come from input after
    // it.
    if (complete_) {
      error_ = "trailing characters" + position_text(text_, position);
      return false;
    }
    // nlohmann's text starts with its error id and, for syntax errors, its own position:
    // keep only the description.
    std::string_view description = after(exception.what(), "] ");
    // Everything through "] " is dropped first, then everything through the first ": " when the
    // rest starts with "parse error", which removes the library's own position.
    if (description.starts_with("parse error")) description = after(description, ": ");
    // The last token it quotes may hold bytes that are not UTF-8.
    error_ = lossy_utf8(description) + position_text(text_, position);
    return false;
  }

 private:
  // The position comes from the cursor, meaning where the lexer stood when this builder refused.
  bool fail(std::string_view message) {
    error_ = std::string(message) +
             position_text(text_, static_cast<std::size_t>(furthest_ - text_.data()));
    return false;
  }

  bool add(Value value) {
    place(std::move(value));
    // A value with no container around it is the whole document.
    if (open_.empty()) complete_ = true;
    return true;
  }

  bool open(Value container) {
    if (open_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    // The check comes before the push, so open_ never holds more than kMaxDepth containers.
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    // nlohmann sends an end only after its matching start, so open_ holds at least one container
    // here.
    open_.pop_back();
    if (open_.empty()) complete_ = true;
    return true;
  }

  // Returns where the value now lives so open can record a new container. A container is only ever
  // added to the innermost open container, after its earlier siblings have closed, so growing that
  // vector never moves a container still listed in open_.
  Value* place(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) {
      Array& items = parent.get_ref<Array&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    Object& members = parent.get_ref<Object&>();
    // With keep, a repeated key becomes a second member. Otherwise the later value overwrites the
    // earlier one at its original position.
    if (repeated_ != RepeatedKeys::keep) {
      const auto existing = members.find(key_);
      if (existing != members.end()) {
        existing->second = std::move(value);
        return &existing->second;
      }
    }
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }

  std::string_view text_;
  RepeatedKeys repeated_;
  const char* furthest_;
  Value root_;
  std::vector<Value*> open_;  // the containers not yet closed, innermost last
  std::string key_;
  bool complete_ = false;
  std::string error_;
};

// Keys in field order, used to list the expected fields when an error is built.
std::vector<std::string_view> keys_of(std::span<const FieldSpec> fields) {
  std::vector<std::string_view> keys;
  for (const FieldSpec& field : fields) keys.push_back(field.key);
  return keys;
}

std::optional<std::size_t> find_field(std::span<const FieldSpec> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].key == key) return i;
  return std::nullopt;
}

Result<void> read_member(const FieldSpec& field, const Value& member, void* record,
                         detail::MemberErrors member_errors) {
  Result<void> read = field.read(member, record);
  // With as_is the field's own error is returned unchanged. Otherwise "invalid type: null,
  // expected a string" becomes that text followed by " for key `name`".
  if (read || member_errors == detail::MemberErrors::as_is) return read;
  return json_error(fmt::format("{} for key `{}`", read.error().chain(), field.key));
}

Result<void> read_object(const Object& members, UnknownKeys unknown_keys,
                         std::span<const FieldSpec> fields, void* record,
                         detail::MemberErrors member_errors) {
  // Indexed like fields. It catches a key that appears twice even when the parser kept both
  // members.
  std::vector<bool> seen(fields.size());
  for (const auto& [key, member] : members) {
    const std::optional<std::size_t> index = find_field(fields, key);
    if (!index) {
      if (unknown_keys == UnknownKeys::refuse) return unknown_field(key, keys_of(fields));
      continue;
    }
    if (seen[*index]) return duplicate_field(key);
    seen[*index] = true;
    TRY(read_member(fields[*index], member, record, member_errors));
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && fields[i].presence == Presence::required) return missing_field(fields[i].key);
  return {};
}

Result<void> read_array(const Array& items, std::string_view name,
                        std::span<const FieldSpec> fields, void* record) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Items are matched to fields by position, and member errors here carry no key.
    if (i < items.size()) {
      TRY(fields[i].read(items[i], record));
    } else if (fields[i].presence != Presence::defaulted) {
      // With three fields, two items and a third field that is not defaulted, this gives "invalid
      // length 2, expected struct Name with 3 elements".
      return invalid_length(i, fmt::format("struct {} with {} element{}", name, fields.size(),
                                           fields.size() == 1 ? "" : "s"));
    }
  }
  if (items.size() > fields.size()) return invalid_length(items.size(), "fewer elements in array");
  return {};
}

Result<std::size_t> variant_index(std::string_view name, std::span<const std::string_view> names) {
  const auto found = std::ranges::find(names, name);
  if (found == names.end()) return unknown_variant(name, names);
  return static_cast<std::size_t>(found - names.begin());
}

}  // namespace

Result<Value> parse_strict(std::string_view text, RepeatedKeys repeated) {
  return Builder(text, repeated).parse();
}

std::string to_compact(const Value& value) {
  // An indent of -1 means no whitespace at all. The replace handler substitutes invalid UTF-8 in
  // strings instead of throwing, and false leaves non-ASCII characters unescaped.
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string to_pretty(const Value& value) {
  return value.dump(2, ' ', false, Value::error_handler_t::replace) + '\n';
}

// Nothing is returned when the value is not an object or has no such key. Only the first matching
// member is removed.
std::optional<Value> swap_remove(Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  Object& members = object.get_ref<Object&>();
  const auto found =
      std::ranges::find_if(members, [&](const auto& member) { return member.first == key; });
  if (found == members.end()) return std::nullopt;

  const auto removed_at = static_cast<std::size_t>(found - members.begin());
  Value removed = std::move(found->second);
  // Keys are const inside the object, so the members are moved into a new vector.
  Object reordered;
  reordered.reserve(members.size() - 1);
  // The last member takes the removed member's place. For members a, b, c, d, removing b leaves a,
  // d, c. Removing the last member just drops it, since the loop never reaches removed_at.
  for (std::size_t i = 0; i + 1 < members.size(); ++i) {
    auto& source =
        i == removed_at ? members.back() : *(members.begin() + static_cast<std::ptrdiff_t>(i));
    reordered.emplace_back(source.first, std::move(source.second));
  }
  members = std::move(reordered);
  return removed;
}

Error missing_field(std::string_view key) {
  return json_error(fmt::format("missing field `{}`", key));
}

Error duplicate_field(std::string_view key) {
  return json_error(fmt::format("duplicate field `{}`", key));
}

Error unknown_field(std::string_view key, std::span<const std::string_view> known) {
  if (known.empty()) return json_error(fmt::format("unknown field `{}`, there are no fields", key));
  return json_error(fmt::format("unknown field `{}`, expected {}", key, one_of(known)));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  if (variants.empty())
    return json_error(fmt::format("unknown variant `{}`, there are no variants", name));
  return json_error(fmt::format("unknown variant `{}`, expected {}", name, one_of(variants)));
}

Error invalid_type(const Value& found, std::string_view expected) {
  return json_error(fmt::format("invalid type: {}, expected {}", unexpected(found), expected));
}

Error invalid_value(const Value& found, std::string_view expected) {
  return json_error(fmt::format("invalid value: {}, expected {}", unexpected(found), expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return json_error(fmt::format("invalid length {}, expected {}", length, expected));
}

namespace detail {

Result<void> read_record(const Value& value, const RecordShape& shape, void* record,
                         MemberErrors member_errors) {
  // An object is always accepted. An array is accepted only when the shape allows it, and the
  // member-error setting applies only to the object form.
  if (value.is_object())
    return read_object(value.get_ref<const Object&>(), shape.unknown_keys, shape.fields, record,
                       member_errors);
  if (value.is_array() && shape.array_form == ArrayForm::accept)
    return read_array(value.get_ref<const Array&>(), shape.name, shape.fields, record);
  return invalid_type(value, fmt::format("struct {}", shape.name));
}

Value write_record(std::span<const FieldSpec> fields, const void* record) {
  Value object = Value::object();
  Object& members = object.get_ref<Object&>();
  members.reserve(fields.size());
  // Members come out in field order, each produced by its field's write callback.
  for (const FieldSpec& field : fields) members.emplace_back(field.key, field.write(record));
  return object;
}

Result<std::size_t> read_variant(const Value& value, std::span<const std::string_view> names) {
  // Only unit variants are read: either a bare string, or a map with one key whose value is null.
  if (value.is_string()) return variant_index(value.get_ref<const std::string&>(), names);
  if (!value.is_object()) return invalid_type(value, "string or map");
  if (value.size() != 1) return invalid_value(value, "map with a single key");
  const auto& [name, content] = value.get_ref<const Object&>().front();
  const std::size_t index = TRY(variant_index(name, names));
  // {"Fast": 1} fails with "invalid type: integer `1`, expected unit".
  if (!content.is_null()) return invalid_type(content, "unit");
  return index;
}

}  // namespace detail

Result<bool> Codec<bool>::read(const Value& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::string> Codec<std::string>::read(const Value& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<double> Codec<double>::read(const Value& value) {
  // Integers are accepted too and converted to double.
  if (!value.is_number()) return invalid_type(value, "f64");
  return value.get<double>();
}

Result<std::uint64_t> Codec<std::uint64_t>::read(const Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (!value.is_number_integer()) return invalid_type(value, "u64");
  const std::int64_t number = value.get<std::int64_t>();
  // A negative integer is the right type but an invalid value.
  if (number < 0) return invalid_value(value, "u64");
  return static_cast<std::uint64_t>(number);
}

namespace {

// An integer that fits `Narrow`; `name` is the type as the messages call it.
template <class Narrow>
Result<Narrow> read_narrow_unsigned(const Value& value, std::string_view name) {
  // A float is refused as the wrong type even when it is whole. 300 read as u8, or any negative
  // number, is refused as an invalid value.
  if (!value.is_number_integer()) return invalid_type(value, name);
  const Result<std::uint64_t> number = Codec<std::uint64_t>::read(value);
  if (!number || *number > std::numeric_limits<Narrow>::max()) return invalid_value(value, name);
  return static_cast<Narrow>(*number);
}

}  // namespace

Result<std::uint8_t> Codec<std::uint8_t>::read(const Value& value) {
  return read_narrow_unsigned<std::uint8_t>(value, "u8");
}

Result<std::uint32_t> Codec<std::uint32_t>::read(const Value& value) {
  return read_narrow_unsigned<std::uint32_t>(value, "u32");
}

Result<std::int64_t> Codec<std::int64_t>::read(const Value& value) {
  if (value.is_number_unsigned()) {
    const std::uint64_t number = value.get<std::uint64_t>();
    // An unsigned number above the int64 maximum is refused as an invalid value, not converted.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return invalid_value(value, "i64");
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_number_integer()) return invalid_type(value, "i64");
  return value.get<std::int64_t>();
}

Result<std::filesystem::path> Codec<std::filesystem::path>::read(const Value& value) {
  if (!value.is_string()) return invalid_type(value, "path string");
  return std::filesystem::path(value.get_ref<const std::string&>());
}

Value Codec<std::filesystem::path>::write(const std::filesystem::path& value) {
  return display(value);
}

}  // namespace tessarin::json
