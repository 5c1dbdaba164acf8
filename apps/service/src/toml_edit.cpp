#include "toml_edit.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "toml_edit/scan.hpp"
#include "toml_record.hpp"

namespace tessarin::toml_edit {
namespace {

using scan::KeyPath;
using scan::Kind;
using scan::Statement;

struct Range {
  std::size_t begin;
  std::size_t end;
};

// Replaces [begin, end) with `text`; an insertion when the range is empty.
struct Change {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

// The root (no header) or one table header with the statements up to the next header.
struct Section {
  std::optional<std::size_t> header;  // statement index
  std::size_t body_begin;             // statement indexes [body_begin, body_end)
  std::size_t body_end;
};

// Something that defines the edited entry, and the bytes that go with it.
struct Removal {
  Range range;
  std::optional<std::size_t> section;  // index into Layout::sections when a whole section
};

bool starts_with(const KeyPath& path, const KeyPath& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool is_header(const Statement& statement) {
  return statement.kind == Kind::Header || statement.kind == Kind::ArrayHeader;
}

std::string render_key(std::string_view key) {
  return scan::is_bare_key(key) ? std::string(key) : toml_record::string_value(key);
}

std::string render_value(const Value& value) {
  struct Renderer {
    std::string operator()(const std::string& text) const {
      return toml_record::string_value(text);
    }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
    std::string operator()(const std::vector<std::string>& items) const {
      std::string out = "[";
      for (const std::string& item : items)
        out += (out.size() > 1 ? ", " : "") + toml_record::string_value(item);
      return out + "]";
    }
  };
  return std::visit(Renderer{}, value);
}

std::string render_field(const Field& field) {
  return fmt::format("{} = {}", render_key(field.key), render_value(field.value));
}

std::vector<std::string> section_lines(std::string_view table, std::string_view entry,
                                       std::span<const Field> fields) {
  std::vector<std::string> lines{fmt::format("[{}.{}]", render_key(table), render_key(entry))};
  for (const Field& field : fields) lines.push_back(render_field(field));
  return lines;
}

std::string inline_entry(std::string_view entry, std::span<const Field> fields) {
  std::string body;
  for (const Field& field : fields) body += (body.empty() ? "" : ", ") + render_field(field);
  return fmt::format("{} = {{ {} }}", render_key(entry), body);
}

toml::table table_of(std::span<const Field> fields) {
  toml::table table;
  for (const Field& field : fields) {
    std::visit(
        [&](const auto& value) {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::vector<std::string>>) {
            toml::array items;
            for (const std::string& item : value) items.push_back(item);
            table.insert_or_assign(field.key, std::move(items));
          } else {
            table.insert_or_assign(field.key, value);
          }
        },
        field.value);
  }
  return table;
}

std::string join(const std::vector<std::string>& lines, std::string_view newline) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += newline;
    out += line;
  }
  return out;
}

// The document's statements grouped into sections.
class Layout {
 public:
  static Result<Layout> of(std::string_view text) {
    scan::Document document =
        TRY(scan::scan(text).context("The TOML document could not be scanned."));
    return Layout(text, std::move(document));
  }

  [[nodiscard]] std::string_view text() const { return text_; }
  [[nodiscard]] const std::vector<Section>& sections() const { return sections_; }
  [[nodiscard]] const Statement& statement(std::size_t index) const {
    return document_.statements[index];
  }

  // The last line break before `offset`, else the first one after it: new lines match
  // their neighbours, also in a document that mixes both kinds.
  [[nodiscard]] std::string_view newline_near(std::size_t offset) const {
    std::size_t at = offset > 0 ? text_.rfind('\n', offset - 1) : std::string_view::npos;
    if (at == std::string_view::npos) at = text_.find('\n', offset);
    return at != std::string_view::npos && at > 0 && text_[at - 1] == '\r' ? "\r\n" : "\n";
  }
  [[nodiscard]] bool ends_line(std::size_t offset) const {
    return offset > 0 && text_[offset - 1] == '\n';
  }

  // The last statement that belongs to a section: trailing blank lines are not part of it,
  // nor comments that sit directly on the next header, which describe that one, nor
  // statements that an edit deletes.
  [[nodiscard]] std::optional<std::size_t> extent_last(
      std::size_t section_index, const std::vector<Range>& deleted = {}) const {
    const Section& section = sections_[section_index];
    std::size_t end = section.body_end;
    const auto skip = [&](Kind kind) {
      while (end > section.body_begin &&
             (statement(end - 1).kind == kind || covered(end - 1, deleted)))
        --end;
    };
    if (section_index + 1 < sections_.size()) skip(Kind::Comment);
    skip(Kind::Blank);
    if (end > section.body_begin) return end - 1;
    return section.header;
  }

  [[nodiscard]] std::optional<std::size_t> last_content() const {
    for (std::size_t i = document_.statements.size(); i > 0; --i)
      if (statement(i - 1).kind != Kind::Blank) return i - 1;
    return std::nullopt;
  }

  // A whole section with the comments directly above its header and the blank lines above
  // those, so that removing what `insert_after` added gives back the text as it was.
  [[nodiscard]] Range section_range(std::size_t section_index) const {
    std::size_t first = *sections_[section_index].header;
    while (first > 0 && statement(first - 1).kind == Kind::Comment) --first;
    while (first > 0 && statement(first - 1).kind == Kind::Blank) --first;
    const std::size_t last = *extent_last(section_index);
    return {statement(first).begin, statement(last).end};
  }

  // The header and body of a section, without the comments and blank lines around it.
  [[nodiscard]] Range section_core(std::size_t section_index) const {
    return {statement(*sections_[section_index].header).begin,
            statement(*extent_last(section_index)).end};
  }

  // New lines after a statement, one blank line before them; at the start of the document
  // when there is none.
  [[nodiscard]] Change insert_after(std::optional<std::size_t> index,
                                    const std::vector<std::string>& lines) const {
    const std::size_t at = index ? statement(*index).end : document_.body_begin;
    const std::string newline(newline_near(at));
    if (!index) return {at, at, join(lines, newline) + newline};
    if (ends_line(at)) return {at, at, newline + join(lines, newline) + newline};
    return {at, at, newline + newline + join(lines, newline)};
  }

  // What is deleted from the start of the document takes the blank lines after it along,
  // so that the content left does not start with them. Blank lines with nothing after them
  // stay: they are what a blank file held before a section was put in front of them.
  void trim_leading(std::vector<Range>& deletions) const {
    if (deletions.empty() || deletions.front().begin != document_.body_begin) return;
    std::size_t end = deletions.front().end;
    for (const Statement& next : document_.statements) {
      if (next.begin != end) continue;
      if (next.kind != Kind::Blank) {
        deletions.front().end = end;
        return;
      }
      end = next.end;
    }
  }

  // A text without a final line break still ends without one after an edit.
  void keep_ending(std::string& edited) const {
    if (text_.size() == document_.body_begin || ends_line(text_.size()) || !edited.ends_with('\n'))
      return;
    edited.pop_back();
    if (edited.ends_with('\r')) edited.pop_back();
  }

 private:
  Layout(std::string_view text, scan::Document document)
      : text_(text), document_(std::move(document)) {
    sections_.push_back(Section{std::nullopt, 0, 0});
    for (std::size_t i = 0; i < document_.statements.size(); ++i) {
      if (is_header(statement(i))) sections_.push_back(Section{i, i + 1, i + 1});
      sections_.back().body_end = i + 1;
    }
  }

  [[nodiscard]] bool covered(std::size_t index, const std::vector<Range>& ranges) const {
    const Statement& at = statement(index);
    return std::any_of(ranges.begin(), ranges.end(), [&](const Range& range) {
      return range.begin <= at.begin && at.end <= range.end;
    });
  }

  std::string_view text_;
  scan::Document document_;
  std::vector<Section> sections_;
};

// Deletes a run of entries with the comma that joins it to the entry after it, or, for a
// run at the end, to the entry before it.
std::vector<Range> entry_deletions(const scan::InlineTable& table,
                                   const std::vector<bool>& removed) {
  const std::vector<scan::InlineEntry>& entries = table.entries;
  std::vector<Range> ranges;
  for (std::size_t i = 0; i < entries.size();) {
    if (!removed[i]) {
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last + 1 < entries.size() && removed[last + 1]) ++last;
    if (last + 1 < entries.size())
      ranges.push_back({entries[i].begin, entries[last + 1].begin});
    else if (i > 0)
      ranges.push_back({entries[i - 1].end, entries[last].end});
    else
      ranges.push_back({entries[i].begin, entries[last].end});
    i = last + 1;
  }
  return ranges;
}

std::vector<bool> entries_under(const scan::InlineTable& table, const KeyPath& prefix) {
  std::vector<bool> under;
  for (const scan::InlineEntry& entry : table.entries)
    under.push_back(starts_with(entry.key, prefix));
  return under;
}

// Everything that defines `target` or lies beneath it: its sections and deeper ones,
// key/values in any section's body, and entries of an inline table above it.
Result<std::vector<Removal>> plan_removal(const Layout& layout, const KeyPath& target) {
  std::vector<Removal> removals;
  for (std::size_t s = 0; s < layout.sections().size(); ++s) {
    const Section& section = layout.sections()[s];
    if (section.header && starts_with(layout.statement(*section.header).path, target)) {
      removals.push_back({layout.section_range(s), s});
      continue;
    }
    for (std::size_t i = section.body_begin; i < section.body_end; ++i) {
      const Statement& statement = layout.statement(i);
      if (statement.kind != Kind::KeyValue) continue;
      if (starts_with(statement.path, target)) {
        removals.push_back({{statement.begin, statement.end}, std::nullopt});
      } else if (starts_with(target, statement.path) &&
                 layout.text()[statement.value_begin] == '{') {
        const scan::InlineTable table =
            TRY(scan::inline_table(layout.text(), statement.value_begin));
        const KeyPath rest(target.begin() + static_cast<std::ptrdiff_t>(statement.path.size()),
                           target.end());
        for (const Range& range : entry_deletions(table, entries_under(table, rest)))
          removals.push_back({range, std::nullopt});
      }
    }
  }
  return removals;
}

Result<std::string> apply(const Layout& layout, std::vector<Range> deletions,
                          std::vector<Change> changes) {
  std::sort(deletions.begin(), deletions.end(),
            [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::vector<Range> merged;
  for (const Range& range : deletions) {
    if (!merged.empty() && range.begin <= merged.back().end)
      merged.back().end = std::max(merged.back().end, range.end);
    else
      merged.push_back(range);
  }
  layout.trim_leading(merged);
  for (const Range& range : merged) changes.push_back({range.begin, range.end, ""});

  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  const std::string_view text = layout.text();
  std::string out;
  std::size_t cursor = 0;
  for (const Change& change : changes) {
    if (change.begin < cursor) {
      if (!change.text.empty()) return Error::other("The TOML edits overlap.");
      cursor = std::max(cursor, change.end);
      continue;
    }
    out.append(text.substr(cursor, change.begin - cursor));
    out += change.text;
    cursor = change.end;
  }
  out.append(text.substr(cursor));
  layout.keep_ending(out);
  return out;
}

Result<std::string> verified(std::string edited, const toml::table& expected) {
  const toml::table reparsed =
      TRY(toml_record::parse_table(edited).context("The edited TOML document does not parse."));
  if (reparsed != expected)
    return Error::other("The edited TOML document would change more than the edited entry.");
  return edited;
}

std::vector<Range> ranges_of(const std::vector<Removal>& removals) {
  std::vector<Range> ranges;
  for (const Removal& removal : removals) ranges.push_back(removal.range);
  return ranges;
}

// A standard or absent table: the entry becomes a section. It takes the place of the old
// entry's first section, else follows the table's last section, else the root's key/values
// that define the table; an absent table is added at the end with a header of its own.
Result<std::string> set_section(const Layout& layout, TableForm form, std::string_view table,
                                std::string_view entry, std::span<const Field> fields) {
  std::vector<Removal> removals =
      TRY(plan_removal(layout, KeyPath{std::string(table), std::string(entry)}));
  std::vector<std::string> lines = section_lines(table, entry, fields);

  const auto first_section = std::find_if(removals.begin(), removals.end(),
                                          [](const Removal& removal) { return removal.section; });
  if (first_section != removals.end()) {
    const Range core = layout.section_core(*first_section->section);
    removals.erase(first_section);
    const std::string newline(layout.newline_near(core.end));
    std::string replacement = join(lines, newline);
    if (layout.ends_line(core.end)) replacement += newline;
    return apply(layout, ranges_of(removals), {{core.begin, core.end, replacement}});
  }

  std::optional<std::size_t> after;
  const KeyPath table_path{std::string(table)};
  for (std::size_t s = 1; s < layout.sections().size(); ++s)
    if (starts_with(layout.statement(*layout.sections()[s].header).path, table_path))
      after = layout.extent_last(s, ranges_of(removals));
  if (!after && form == TableForm::Standard) after = layout.extent_last(0, ranges_of(removals));
  if (!after && form == TableForm::Absent) {
    after = layout.last_content();
    lines.insert(lines.begin(), {fmt::format("[{}]", render_key(table)), ""});
  }
  return apply(layout, ranges_of(removals), {layout.insert_after(after, lines)});
}

// An inline table keeps its form: the entry replaces the old one's first entry or is added
// after the last entry.
Result<std::string> set_inline(const Layout& layout, std::string_view table, std::string_view entry,
                               std::span<const Field> fields) {
  const std::string text = inline_entry(entry, fields);
  for (std::size_t i = layout.sections()[0].body_begin; i < layout.sections()[0].body_end; ++i) {
    const Statement& statement = layout.statement(i);
    if (statement.kind != Kind::KeyValue || statement.path != KeyPath{std::string(table)}) continue;
    const scan::InlineTable inline_table =
        TRY(scan::inline_table(layout.text(), statement.value_begin));
    const std::vector<scan::InlineEntry>& entries = inline_table.entries;
    std::vector<bool> under = entries_under(inline_table, KeyPath{std::string(entry)});
    const auto first = std::find(under.begin(), under.end(), true);
    if (first != under.end()) {
      const scan::InlineEntry& replaced = entries[static_cast<std::size_t>(first - under.begin())];
      *first = false;
      return apply(layout, entry_deletions(inline_table, under),
                   {{replaced.begin, replaced.end, text}});
    }
    if (entries.empty()) {
      const std::size_t at = inline_table.open + 1;
      return apply(layout, {}, {{at, at, " " + text + (at == inline_table.close ? " " : "")}});
    }
    return apply(layout, {}, {{entries.back().end, entries.back().end, ", " + text}});
  }
  return Error::other(
      fmt::format("The inline table {} was not found in the TOML document.", render_key(table)));
}

}  // namespace

Result<Document> Document::parse(std::string text) {
  toml::table tree = TRY(toml_record::parse_table(text));
  return Document(std::move(text), std::move(tree));
}

TableForm Document::form_of(std::string_view key) const {
  const toml::node* node = tree_.get(key);
  if (node == nullptr) return TableForm::Absent;
  const toml::table* table = node->as_table();
  if (table == nullptr) return TableForm::Other;
  return table->is_inline() ? TableForm::Inline : TableForm::Standard;
}

Result<std::string> Document::with_entry(std::string_view table, std::string_view entry,
                                         std::span<const Field> fields) const {
  const TableForm form = form_of(table);
  if (form == TableForm::Other)
    return Error::other(fmt::format("{} is not a TOML table.", render_key(table)));
  const Layout layout = TRY(Layout::of(text_));
  std::string edited = form == TableForm::Inline
                           ? TRY(set_inline(layout, table, entry, fields))
                           : TRY(set_section(layout, form, table, entry, fields));

  toml::table expected = tree_;
  if (form == TableForm::Absent) expected.insert_or_assign(table, toml::table{});
  expected.get_as<toml::table>(table)->insert_or_assign(entry, table_of(fields));
  return verified(std::move(edited), expected);
}

Result<std::optional<std::string>> Document::without_entry(std::string_view table,
                                                           std::string_view entry) const {
  const toml::table* parent = tree_.get_as<toml::table>(table);
  if (parent == nullptr || !parent->contains(entry)) return std::optional<std::string>();
  toml::table expected = tree_;
  toml::table& expected_parent = *expected.get_as<toml::table>(table);
  expected_parent.erase(entry);
  KeyPath target{std::string(table), std::string(entry)};
  if (expected_parent.empty()) {
    expected.erase(table);
    target.pop_back();
  }

  const Layout layout = TRY(Layout::of(text_));
  const std::vector<Removal> removals = TRY(plan_removal(layout, target));
  std::string edited = TRY(apply(layout, ranges_of(removals), {}));
  return TRY(verified(std::move(edited), expected));
}

}  // namespace tessarin::toml_edit
