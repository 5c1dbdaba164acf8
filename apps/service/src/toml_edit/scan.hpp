#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

// The statement-level structure of a TOML document with exact byte offsets, so that an
// edit can cut and splice whole statements and leave every other byte alone. It expects
// a document that a full parser has already accepted; it checks only what it must to
// find the statements' ends.
namespace tessarin::toml_edit::scan {

// Decoded key components, e.g. `a . "b.c"` is {"a", "b.c"}.
using KeyPath = std::vector<std::string>;

enum class Kind { Blank, Comment, Header, ArrayHeader, KeyValue };

// One statement: whole lines, from the start of its first line to just past its last line
// break (or the end of the text), so a multi-line value is one statement.
struct Statement {
  Kind kind;
  std::size_t begin;
  std::size_t end;
  // A header's table; a key/value's full path (its section's path, then its key).
  KeyPath path;
  // The value of a key/value.
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};

struct Document {
  // Past a byte-order mark, if the text starts with one.
  std::size_t body_begin = 0;
  std::vector<Statement> statements;
};

// One `key = value` of an inline table, from its key to the end of its value.
struct InlineEntry {
  KeyPath key;
  std::size_t begin;
  std::size_t end;
};

struct InlineTable {
  std::size_t open;   // offset of `{`
  std::size_t close;  // offset of `}`
  std::vector<InlineEntry> entries;
};

[[nodiscard]] Result<Document> scan(std::string_view text);
// Whether `key` can stand without quotes.
[[nodiscard]] bool is_bare_key(std::string_view key);
// The inline table whose `{` is at `open`.
[[nodiscard]] Result<InlineTable> inline_table(std::string_view text, std::size_t open);

}  // namespace tessarin::toml_edit::scan
