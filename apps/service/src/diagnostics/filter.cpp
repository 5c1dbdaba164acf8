/*
 * Parses comma-separated directives into per-target levels plus a fallback level. It answers
 * whether a level passes for a target by taking the first directive whose target covers it, and
 * the sort makes that the longest one.
 */
#include "diagnostics/filter.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::diagnostics {
namespace {

// "off" is the level that nothing passes.
constexpr std::array<std::pair<std::string_view, std::optional<Level>>, 6> kLevelNames = {{
    {"off", std::nullopt},
    {"error", Level::Error},
    {"warn", Level::Warn},
    {"info", Level::Info},
    {"debug", Level::Debug},
    {"trace", Level::Trace},
}};

// Matching ignores letter case; "off" yields an empty optional, which is a valid result meaning
// nothing passes, unlike the error for an unknown name.
Result<std::optional<Level>> parse_level(std::string_view text) {
  for (const auto& [name, level] : kLevelNames)
    if (equal_ignoring_ascii_case(text, name)) return level;
  return Error::other(fmt::format("{} is not a log level.", debug_quote(text)));
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "a::b_c": components of letters, digits and "_", joined by "::".
bool is_target(std::string_view text) {
  for (;;) {
    // Each pass checks the component before the next "::"; empty text, or an empty component as in
    // "a::", "::a" or "a::::b", makes the target invalid.
    const std::size_t end = text.find("::");
    const std::string_view component = text.substr(0, end);
    if (component.empty() || !std::all_of(component.begin(), component.end(), is_identifier_char))
      return false;
    if (end == std::string_view::npos) return true;
    text.remove_prefix(end + 2);
  }
}

bool covers(std::string_view directive_target, std::string_view target) {
  // The prefix must end either at the end of the target or at a "::", so the match is on whole
  // components.
  return target.starts_with(directive_target) &&
         (target.size() == directive_target.size() ||
          target.substr(directive_target.size()).starts_with("::"));
}

}  // namespace

Result<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  for (std::string_view rest = directives; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    const std::string_view directive = trim_whitespace(rest.substr(0, comma));
    // Without another comma the rest becomes empty and the loop ends after this directive; the
    // empty pieces in "a,,b" or after a trailing comma are skipped.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (directive.empty()) continue;
    const std::size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      // A later bare level replaces an earlier one: "info,debug" falls back to debug.
      filter.fallback_ = TRY(parse_level(directive));
      continue;
    }
    const std::string_view target = trim_whitespace(directive.substr(0, equals));
    // Any bad directive fails the whole parse; a target is checked before its level.
    if (!is_target(target))
      return Error::other(fmt::format("{} is not a log target.", debug_quote(target)));
    const std::optional<Level> level =
        TRY(parse_level(trim_whitespace(directive.substr(equals + 1))));
    // A repeated target keeps only its last level, so "a=info,a=warn" leaves a=warn.
    std::erase_if(filter.directives_, [&](const Directive& d) { return d.target == target; });
    filter.directives_.push_back(Directive{std::string(target), level});
  }
  // Longer targets come first. Each target has only one entry, and two targets of the same length
  // can only cover the same target if they are equal, so the first match is the most specific.
  std::stable_sort(
      filter.directives_.begin(), filter.directives_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

Filter Filter::defaults() {
  // The built-in directives must parse, because the result is dereferenced without a check.
  return *parse(kDefaultDirectives);
}

Filter Filter::from_env() {
  const char* value = std::getenv(std::string(kFilterVariable).c_str());
  // An unset, blank or non-UTF-8 value means the defaults; a value that fails to parse also falls
  // back to them instead of failing.
  if (value == nullptr || !is_valid_utf8(value) || trim_whitespace(value).empty())
    return defaults();
  Result<Filter> parsed = parse(value);
  return parsed ? std::move(*parsed) : defaults();
}

std::optional<Level> Filter::max_level(std::string_view target) const {
  for (const Directive& directive : directives_)
    if (covers(directive.target, target)) return directive.level;
  // When no directive covers the target, the bare level applies, or nothing (off) when none was
  // given.
  return fallback_;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const std::optional<Level> max = max_level(target);
  // An off target passes nothing; otherwise a level passes when it is no more verbose than the
  // maximum.
  return max && level <= *max;
}

}  // namespace tessarin::diagnostics
