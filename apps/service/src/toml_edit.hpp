#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "error.hpp"

// Edits one entry of a top-level table in a TOML document in place: every byte outside the
// entry (comments, blank lines, quoting, key order, line breaks) comes out as it was read.
// Each result is parsed again and must equal the original document with only that entry
// changed; otherwise the edit fails rather than hand back a broken file.
namespace tessarin::toml_edit {

// The values a new entry holds: strings, booleans and arrays of strings.
using Value = std::variant<std::string, bool, std::vector<std::string>>;

struct Field {
  std::string key;
  Value value;
};

// How the document defines a top-level key.
enum class TableForm { Absent, Standard, Inline, Other };

class Document {
 public:
  // Fails with toml++'s message and the position of the fault.
  [[nodiscard]] static Result<Document> parse(std::string text);

  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const toml::table& tree() const { return tree_; }
  [[nodiscard]] TableForm form_of(std::string_view key) const;

  // The text with `table.entry` set to a table of `fields`, in their order. A standard
  // `table` gets a section `[table.entry]`; an inline one an inline entry; an absent one
  // is added as a section of its own. An existing entry is replaced whole.
  [[nodiscard]] Result<std::string> with_entry(std::string_view table, std::string_view entry,
                                               std::span<const Field> fields) const;
  // The text without `table.entry`, and without `table` once that leaves it empty; nullopt
  // when there is no such entry.
  [[nodiscard]] Result<std::optional<std::string>> without_entry(std::string_view table,
                                                                 std::string_view entry) const;

 private:
  Document(std::string text, toml::table tree) : text_(std::move(text)), tree_(std::move(tree)) {}

  std::string text_;
  toml::table tree_;
};

}  // namespace tessarin::toml_edit
