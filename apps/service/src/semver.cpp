/*
 * Parses semantic versions with a cursor that reads the three numbers, then an optional
 * pre-release after '-' and build metadata after '+', each as dot-separated identifiers checked
 * segment by segment; the first problem becomes an error naming the part and the character found.
 * Every part is kept as its text, and ordering never converts it to a number: all-digit strings
 * compare by length once leading zeros are stripped, then byte by byte. Versions compare major,
 * minor, patch, pre-release and build in turn, stopping at the first difference.
 */
#include "semver.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::semver {
namespace {

struct Cursor {
  std::string_view text;
  std::size_t position = 0;

  [[nodiscard]] bool at_end() const { return position >= text.size(); }
  [[nodiscard]] bool consume(char expected) {
    if (at_end() || text[position] != expected) return false;
    ++position;
    return true;
  }
  // The character at the cursor for a message, whole even when it takes several bytes.
  [[nodiscard]] std::string quoted_character() const {
    // Every caller checks first that the cursor is not at the end, so there is a character to
    // quote.
    return debug_quote(text.substr(position, decode_utf8(text, position).length));
  }
};

// What tells the pre-release apart from the build metadata when reading identifiers.
struct IdentifierPart {
  std::string_view name;
  bool leading_zeros_allowed;
  char may_follow;  // the one character that may come after the part, or '\0'
};

// A pre-release ends where '+' starts the build metadata and rejects "01"-style numeric
// identifiers; build metadata runs to the end of the text and allows them.
constexpr IdentifierPart kPreRelease{"pre-release", false, '+'};
constexpr IdentifierPart kBuild{"build metadata", true, '\0'};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// Takes the longest run of digits; an empty run is reported as either end of input or the
// unexpected character. A lone "0" passes, while "1.02.3" fails on the minor number.
Result<std::string> read_number(Cursor& cursor, std::string_view name) {
  const std::size_t start = cursor.position;
  while (!cursor.at_end() && is_digit(cursor.text[cursor.position])) ++cursor.position;
  const std::string_view digits = cursor.text.substr(start, cursor.position - start);
  if (digits.empty() && cursor.at_end())
    return Error::other(
        fmt::format("Unexpected end of input while parsing the {} version number.", name));
  if (digits.empty())
    return Error::other(fmt::format("Unexpected character {} while parsing the {} version number.",
                                    cursor.quoted_character(), name));
  if (digits.size() > 1 && digits.front() == '0')
    return Error::other(fmt::format("Invalid leading zero in the {} version number.", name));
  return std::string(digits);
}

Result<void> expect_dot(Cursor& cursor, std::string_view after) {
  if (cursor.consume('.')) return {};
  if (cursor.at_end())
    return Error::other(fmt::format("Unexpected end of input after the {} version number.", after));
  return Error::other(fmt::format("Unexpected character {} after the {} version number.",
                                  cursor.quoted_character(), after));
}

// An empty segment comes from "1.0.0-a..b", "1.0.0-a." or a bare "1.0.0-". Leading zeros matter
// only for all-digit identifiers: "0a" passes everywhere, "01" only in build metadata.
Result<void> check_identifier(std::string_view identifier, const IdentifierPart& part) {
  if (identifier.empty())
    return Error::other(fmt::format("Empty identifier segment in the {}.", part.name));
  if (!part.leading_zeros_allowed && identifier.size() > 1 && identifier.front() == '0' &&
      all_digits(identifier))
    return Error::other(fmt::format("Invalid leading zero in the {} identifier {}.", part.name,
                                    debug_quote(identifier)));
  return {};
}

// Reads dot-separated identifiers up to the end or the character that may follow the part.
Result<std::string> read_identifiers(Cursor& cursor, const IdentifierPart& part) {
  const std::size_t start = cursor.position;
  std::size_t segment_start = start;
  // The loop's increment steps past each character, including the '.' that ends a segment.
  for (;; ++cursor.position) {
    const bool segment_ends =
        cursor.at_end() || cursor.text[cursor.position] == '.' ||
        (part.may_follow != '\0' && cursor.text[cursor.position] == part.may_follow);
    if (segment_ends) {
      TRY(check_identifier(cursor.text.substr(segment_start, cursor.position - segment_start),
                           part));
      // Stops at the end or at the following '+', leaving the cursor on it for the caller to
      // consume.
      if (cursor.at_end() || cursor.text[cursor.position] != '.') break;
      segment_start = cursor.position + 1;
    } else if (!is_identifier_char(cursor.text[cursor.position])) {
      return Error::other(
          fmt::format("Unexpected character {} in the {}.", cursor.quoted_character(), part.name));
    }
  }
  // The identifiers come back as written, dots included, so an absent part is the only empty one.
  return std::string(cursor.text.substr(start, cursor.position - start));
}

// All-digit strings by value, whatever their length; of equal values, fewer leading zeros first.
std::strong_ordering compare_digits(std::string_view left, std::string_view right) {
  // find_first_not_of gives npos for "000"; the min clamps it so the value becomes empty rather
  // than throwing.
  const std::string_view left_value =
      left.substr(std::min(left.find_first_not_of('0'), left.size()));
  const std::string_view right_value =
      right.substr(std::min(right.find_first_not_of('0'), right.size()));
  if (const auto order = left_value.size() <=> right_value.size(); order != 0) return order;
  if (const auto order = left_value.compare(right_value) <=> 0; order != 0) return order;
  // Only build identifiers can have leading zeros, so this tie-break matters only there: "7" and
  // "007" have equal values, and the shorter, "7", comes first. A tie is left only for identical
  // strings, which keeps the order in step with the defaulted equality.
  return left.size() <=> right.size();
}

// Numeric identifiers by value and below all others, which compare byte-wise.
std::strong_ordering compare_identifier(std::string_view left, std::string_view right) {
  const bool left_numeric = all_digits(left);
  const bool right_numeric = all_digits(right);
  // "2" against "10": values of lengths 1 and 2, so "2" comes first.
  if (left_numeric && right_numeric) return compare_digits(left, right);
  // "1" sorts below "alpha"; two non-numeric identifiers compare by bytes, so "Beta" comes before
  // "alpha".
  if (left_numeric != right_numeric)
    return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

std::string_view take_identifier(std::string_view& rest) {
  const std::size_t dot = rest.find('.');
  const std::string_view identifier = rest.substr(0, dot);
  // The last identifier has no dot after it, and taking it empties `rest`.
  rest.remove_prefix(dot == std::string_view::npos ? rest.size() : dot + 1);
  return identifier;
}

// Identifier by identifier; a list that is the start of the other comes first.
std::strong_ordering compare_identifier_lists(std::string_view left, std::string_view right) {
  while (true) {
    const std::string_view left_identifier = take_identifier(left);
    const std::string_view right_identifier = take_identifier(right);
    if (const auto order = compare_identifier(left_identifier, right_identifier); order != 0)
      return order;
    // Once either list runs out after equal identifiers, the exhausted one comes first: "alpha" is
    // below "alpha.1", and two exhausted lists are equal.
    if (left.empty() || right.empty()) return !left.empty() <=> !right.empty();
  }
}

// Compares two optional identifier lists, an absent one placed as `absent`.
std::strong_ordering compare_optional_lists(std::string_view left, std::string_view right,
                                            std::strong_ordering absent) {
  // An absent part is the empty string, since parsing never keeps an empty list that was present.
  if (left.empty() && right.empty()) return std::strong_ordering::equal;
  if (left.empty()) return absent;
  // 0 <=> absent is the reverse of `absent`, placing the absent right side the other way.
  if (right.empty()) return 0 <=> absent;
  return compare_identifier_lists(left, right);
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  // Checked first so an empty input gets its own message instead of one about the major number.
  if (text.empty()) return Error::other("The version is empty.");
  Cursor cursor{text};
  Version version;
  version.major_ = TRY(read_number(cursor, "major"));
  TRY(expect_dot(cursor, "major"));
  version.minor_ = TRY(read_number(cursor, "minor"));
  TRY(expect_dot(cursor, "minor"));
  version.patch_ = TRY(read_number(cursor, "patch"));
  if (cursor.consume('-')) version.pre_release_ = TRY(read_identifiers(cursor, kPreRelease));
  if (cursor.consume('+')) version.build_ = TRY(read_identifiers(cursor, kBuild));
  if (!cursor.at_end())
    return Error::other(fmt::format("Unexpected character {} after the patch version number.",
                                    cursor.quoted_character()));
  return version;
}

std::string Version::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major_, minor_, patch_);
  // Parts are stored exactly as read, so this rebuilds the parsed text.
  if (!pre_release_.empty()) text += "-" + pre_release_;
  if (!build_.empty()) text += "+" + build_;
  return text;
}

std::strong_ordering operator<=>(const Version& left, const Version& right) {
  if (const auto order = compare_digits(left.major_, right.major_); order != 0) return order;
  if (const auto order = compare_digits(left.minor_, right.minor_); order != 0) return order;
  if (const auto order = compare_digits(left.patch_, right.patch_); order != 0) return order;
  // A release comes after its pre-releases; absent build metadata comes first.
  if (const auto order = compare_optional_lists(left.pre_release_, right.pre_release_,
                                                std::strong_ordering::greater);
      order != 0)
    return order;
  // With build metadata absent placed first, "1.0.0" is below "1.0.0+b"; with a release placed
  // above its pre-releases, "1.0.0" is above "1.0.0-rc.1".
  return compare_optional_lists(left.build_, right.build_, std::strong_ordering::less);
}

}  // namespace tessarin::semver
