/*
 * Turns a caller's function path into two forms: the text that is sent unchanged, and a canonical
 * form that identifies the same query however it was written. The text splits at its last colon
 * into module and function, and a path without a colon names the function "default". The module
 * must be nonempty and the function an identifier. A module whose last segment has no dot gets
 * ".js" appended. query_key puts that canonical form and the encoded arguments into one compact
 * JSON array.
 */
#include "convex/function_path.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json.hpp"
#include "text.hpp"

namespace tessarin::convex {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_identifier(std::string_view name) {
  const auto is_tail = [](char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_';
  };
  return !name.empty() && (is_ascii_letter(name.front()) || name.front() == '_') &&
         std::ranges::all_of(name, is_tail);
}

// Only the last segment counts: "a.b/c" still gets ".js" because its dot is in a directory name,
// while "c/d.ts" keeps its name.
bool has_extension(std::string_view module) {
  const std::size_t slash = module.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? module : module.substr(slash + 1);
  return file.find('.') != std::string_view::npos;
}

Error invalid_path(std::string_view text, std::string_view reason) {
  return Error::other(fmt::format("Invalid function path {}: {}.", debug_quote(text), reason));
}

}  // namespace

Result<FunctionPath> parse_function_path(std::string_view text) {
  // Splitting at the last colon gives module "a:b" and function "c" for "a:b:c"; a trailing colon
  // leaves an empty function, which fails the identifier check.
  const std::size_t colon = text.rfind(':');
  const bool named = colon != std::string_view::npos;
  const std::string_view module = named ? text.substr(0, colon) : text;
  const std::string_view function = named ? text.substr(colon + 1) : "default";
  if (module.empty()) return invalid_path(text, "the module path is empty");
  if (!is_identifier(function))
    return invalid_path(text,
                        fmt::format("{} is not a valid function name", debug_quote(function)));
  // Example: "messages/list" has canonical form "messages/list.js:default", while
  // "messages/list.ts:all" stays as written.
  return FunctionPath{std::string(text),
                      fmt::format("{}{}:{}", module, has_extension(module) ? "" : ".js", function)};
}

std::string query_key(const FunctionPath& path, const BackendValue::Object& args) {
  return json::to_compact(json::Value::array({path.canonical, encode(args)}));
}

}  // namespace tessarin::convex
