/*
 * Splits a TOML text into whole-line statements by walking it once with a byte cursor. scan()
 * calls statement() at each line start; statement() classifies the line as blank, comment, header
 * or key/value and moves past its final line break. The path from the latest header is carried
 * into every following key/value, so a key/value's path is absolute. Values are only walked to
 * find where they end, and decoded strings are dropped unless they are keys. inline_table() reuses
 * the same cursor to list one inline table's entries with their byte ranges.
 */
#include "toml_edit/scan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::toml_edit::scan {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Gives the value of a hexadecimal digit in either case, or -1 for any other byte, which
// unicode_escape reports as an error.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A read position over a borrowed view, so the text must outlive it. Past the end, peek() yields
// '\0', which is_bare_key_char and the blank and line-break tests all reject, so the loops stop
// there.
class Cursor {
 public:
  Cursor(std::string_view text, std::size_t position) : text_(text), pos_(position) {}

  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  [[nodiscard]] bool looking_at(std::string_view token) const {
    return text_.substr(pos_).starts_with(token);
  }
  [[nodiscard]] bool at_newline() const {
    // A lone '\r' is not a line break here. CRLF counts as one break of two bytes, which
    // skip_newline relies on.
    return peek() == '\n' || (peek() == '\r' && peek(1) == '\n');
  }

  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t') ++pos_;
  }
  void skip_comment() {
    if (peek() != '#') return;
    while (!at_end() && !at_newline()) ++pos_;
  }
  // Only valid when at_newline() holds. It steps two bytes for CRLF and one for LF.
  void skip_newline() { pos_ += peek() == '\r' ? 2 : 1; }
  // Between the elements of an array, line breaks and comments are white space too.
  void skip_array_space() {
    for (;;) {
      skip_blanks();
      skip_comment();
      if (!at_newline()) return;
      skip_newline();
    }
  }

  // The offset in the message is the cursor's byte position in the whole text, byte-order mark
  // included.
  [[nodiscard]] Error unexpected() const {
    if (at_end()) return Error::other("Unexpected end of the TOML document.");
    return Error::other(fmt::format("Unexpected {} at byte {} of the TOML document.",
                                    debug_quote(text_.substr(pos_, 1)), pos_));
  }
  [[nodiscard]] Result<void> expect(char c) {
    if (peek() != c) return unexpected();
    ++pos_;
    return {};
  }

  // Blanks, an optional comment, then a line break or the end of the text.
  [[nodiscard]] Result<void> line_end() {
    skip_blanks();
    skip_comment();
    if (at_end()) return {};
    if (!at_newline()) return unexpected();
    skip_newline();
    return {};
  }

  // Blanks around each dot are allowed, but blanks after the last part are given back by resetting
  // to `before`. For example, `a . b = 1` yields {a, b} with the cursor left just after `b`.
  [[nodiscard]] Result<KeyPath> key() {
    KeyPath path;
    path.push_back(TRY(simple_key()));
    for (;;) {
      const std::size_t before = pos_;
      skip_blanks();
      if (peek() != '.') {
        pos_ = before;
        return path;
      }
      ++pos_;
      skip_blanks();
      path.push_back(TRY(simple_key()));
    }
  }

  // Triple quotes are tested before single ones because `"""` also starts with `"`. Only the
  // cursor's advance matters, so decoded strings and tables are discarded.
  [[nodiscard]] Result<void> value() {
    if (looking_at("\"\"\"")) return multi_line_string('"');
    if (looking_at("'''")) return multi_line_string('\'');
    switch (peek()) {
      case '"': return basic_string().map([](const std::string&) {});
      case '\'': return literal_string().map([](const std::string&) {});
      case '[': return array();
      case '{': return inline_table_body().map([](const InlineTable&) {});
      default: return scalar();
    }
  }

  // Each entry's span runs from its key's first byte to its value's last byte, so blanks and
  // commas between entries lie outside every span. `{}` yields no entries.
  [[nodiscard]] Result<InlineTable> inline_table_body() {
    InlineTable table{pos_, 0, {}};
    TRY(expect('{'));
    skip_blanks();
    while (peek() != '}') {
      InlineEntry entry{{}, pos_, 0};
      entry.key = TRY(key());
      skip_blanks();
      TRY(expect('='));
      skip_blanks();
      TRY(value());
      entry.end = pos_;
      table.entries.push_back(std::move(entry));
      skip_blanks();
      if (peek() == '}') break;
      TRY(expect(','));
      skip_blanks();
    }
    // The cursor is on `}` whether the loop broke or ended. Record its offset, then step past it.
    table.close = pos_++;
    return table;
  }

 private:
  [[nodiscard]] Result<std::string> simple_key() {
    if (peek() == '"') return basic_string();
    if (peek() == '\'') return literal_string();
    const std::size_t begin = pos_;
    while (is_bare_key_char(peek())) ++pos_;
    if (pos_ == begin) return unexpected();
    return std::string(text_.substr(begin, pos_ - begin));
  }

  [[nodiscard]] Result<std::string> basic_string() {
    TRY(expect('"'));
    std::string decoded;
    // The explicit end test is needed because peek() returns '\0' at the end, which never equals
    // the closing quote.
    while (peek() != '"') {
      if (at_end() || at_newline()) return unexpected();
      if (peek() == '\\') {
        TRY(escape(decoded));
        continue;
      }
      decoded += text_[pos_++];
    }
    ++pos_;
    return decoded;
  }

  // Entered on the backslash. It steps over the backslash and the letter. For an unknown letter it
  // backs up one byte, so the error points at the letter.
  [[nodiscard]] Result<void> escape(std::string& out) {
    ++pos_;
    const char c = peek();
    ++pos_;
    switch (c) {
      case 'b': out += '\b'; return {};
      case 't': out += '\t'; return {};
      case 'n': out += '\n'; return {};
      case 'f': out += '\f'; return {};
      case 'r': out += '\r'; return {};
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case 'u': return unicode_escape(4, out);
      case 'U': return unicode_escape(8, out);
      default: --pos_; return unexpected();
    }
  }

  [[nodiscard]] Result<void> unicode_escape(int digits, std::string& out) {
    char32_t code_point = 0;
    for (int i = 0; i < digits; ++i) {
      const int digit = hex_digit(peek());
      if (digit < 0) return unexpected();
      code_point = code_point * 16 + static_cast<char32_t>(digit);
      ++pos_;
    }
    append_utf8(out, code_point);
    return {};
  }

  // Literal strings have no escapes, so the content is the raw bytes between the quotes.
  [[nodiscard]] Result<std::string> literal_string() {
    TRY(expect('\''));
    const std::size_t begin = pos_;
    while (peek() != '\'') {
      if (at_end() || at_newline()) return unexpected();
      ++pos_;
    }
    // substr runs before the increment, so it takes the content; the increment then steps over the
    // closing quote.
    return std::string(text_.substr(begin, pos_++ - begin));
  }

  // Ends at the first unescaped run of three quotes; up to two more quotes next to it
  // belong to the content and are taken with it.
  [[nodiscard]] Result<void> multi_line_string(char quote) {
    // In a basic multi-line string, a backslash skips the byte after it, so `\"""` does not close
    // the string. The whole run of closing quotes is consumed: `"""a"""""` ends after all five
    // quotes.
    pos_ += 3;
    for (;;) {
      if (at_end()) return unexpected();
      if (quote == '"' && peek() == '\\') {
        pos_ += 2;
        continue;
      }
      if (peek() == quote && peek(1) == quote && peek(2) == quote) {
        while (peek() == quote) ++pos_;
        return {};
      }
      ++pos_;
    }
  }

  // Elements may be split by line breaks and comments. A trailing comma before `]` is accepted
  // because the loop checks for `]` again after each comma.
  [[nodiscard]] Result<void> array() {
    TRY(expect('['));
    skip_array_space();
    while (peek() != ']') {
      TRY(value());
      skip_array_space();
      if (peek() == ']') break;
      TRY(expect(','));
      skip_array_space();
    }
    ++pos_;
    return {};
  }

  // Numbers, booleans and date-times. A date-time may hold one blank (`1979-05-27 07:32:00`),
  // so the token runs to a delimiter and loses its trailing blanks.
  [[nodiscard]] Result<void> scalar() {
    // For example, `1979-05-27 07:32:00 # x` runs up to `#`, and the trailing blank is dropped, so
    // the value ends right after `00`.
    const std::size_t begin = pos_;
    while (!at_end() && !at_newline() &&
           std::string_view(",]}#").find(peek()) == std::string_view::npos)
      ++pos_;
    while (pos_ > begin && (text_[pos_ - 1] == ' ' || text_[pos_ - 1] == '\t')) --pos_;
    if (pos_ == begin) return unexpected();
    return {};
  }

  std::string_view text_;
  std::size_t pos_;
};

// Called with the cursor on `[`. A second `[` directly after it makes an array-of-tables header,
// which must then close with `]]`.
Result<Statement> header(Cursor& cursor, std::size_t begin) {
  const bool array = cursor.peek(1) == '[';
  TRY(cursor.expect('['));
  if (array) TRY(cursor.expect('['));
  cursor.skip_blanks();
  KeyPath path = TRY(cursor.key());
  cursor.skip_blanks();
  TRY(cursor.expect(']'));
  if (array) TRY(cursor.expect(']'));
  TRY(cursor.line_end());
  return Statement{array ? Kind::ArrayHeader : Kind::Header, begin, cursor.position(),
                   std::move(path)};
}

// The key is appended to the section's path, so `b.c = 1` under `[a]` gives {a, b, c}. value_begin
// and value_end cover only the value, not the trailing blanks or comment.
Result<Statement> key_value(Cursor& cursor, std::size_t begin, const KeyPath& section) {
  KeyPath path = section;
  for (std::string& part : TRY(cursor.key())) path.push_back(std::move(part));
  cursor.skip_blanks();
  TRY(cursor.expect('='));
  cursor.skip_blanks();
  const std::size_t value_begin = cursor.position();
  TRY(cursor.value());
  const std::size_t value_end = cursor.position();
  TRY(cursor.line_end());
  return Statement{Kind::KeyValue,  begin,       cursor.position(),
                   std::move(path), value_begin, value_end};
}

// `begin` is taken before the blanks are skipped, so the statement includes the line's
// indentation. A blank last line with no break still counts as a statement.
Result<Statement> statement(Cursor& cursor, const KeyPath& section) {
  const std::size_t begin = cursor.position();
  cursor.skip_blanks();
  if (cursor.at_end() || cursor.at_newline()) {
    if (!cursor.at_end()) cursor.skip_newline();
    return Statement{Kind::Blank, begin, cursor.position(), {}};
  }
  if (cursor.peek() == '#') {
    TRY(cursor.line_end());
    return Statement{Kind::Comment, begin, cursor.position(), {}};
  }
  if (cursor.peek() == '[') return header(cursor, begin);
  return key_value(cursor, begin, section);
}

}  // namespace

// Each successful statement consumes at least one byte, so the loop ends. A header replaces the
// section used for the key/values after it.
Result<Document> scan(std::string_view text) {
  Document document;
  // Statement offsets stay relative to the full text; only the scan itself starts past the mark.
  if (text.starts_with(kByteOrderMark)) document.body_begin = kByteOrderMark.size();
  Cursor cursor(text, document.body_begin);
  KeyPath section;
  while (!cursor.at_end()) {
    Statement next = TRY(statement(cursor, section));
    if (next.kind == Kind::Header || next.kind == Kind::ArrayHeader) section = next.path;
    document.statements.push_back(std::move(next));
  }
  return document;
}

// An empty key has to be quoted, so it is never bare.
bool is_bare_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char);
}

// `open` must be the offset of a `{`, such as a KeyValue's value_begin. The returned offsets index
// the same text.
Result<InlineTable> inline_table(std::string_view text, std::size_t open) {
  Cursor cursor(text, open);
  return cursor.inline_table_body();
}

}  // namespace tessarin::toml_edit::scan
