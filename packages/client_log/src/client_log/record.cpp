/*
 * Builds one log line as compact JSON. It keeps or replaces the scope, writes seven fixed keys in
 * order, then adds the caller's fields that pass sanitising. For critical records it also makes a
 * fingerprint from the built object.
 */
#include "client_log/record.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "clock.hpp"
#include "json.hpp"

namespace tessarin::client_log::record {
namespace {

constexpr std::string_view kDefaultScope = "app";
constexpr std::size_t kScopeMaxBytes = 48;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Accepts 1 to 48 bytes that begin with an ASCII letter or digit, then only letters, digits, '-',
// '.' or '_'. So "net.http" passes, while "-x" and "" become "app".
bool is_valid_scope(std::string_view scope) {
  if (scope.empty() || scope.size() > kScopeMaxBytes || !is_ascii_alnum(scope.front()))
    return false;
  return std::all_of(scope.begin() + 1, scope.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

bool is_word_char(char c) {
  return is_ascii_alnum(c) || c == '_' || c == '-';
}

// Word runs that hold a digit become "#", so that "timeout after 30s" and "timeout after 5s"
// are the same problem.
std::string normalise(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  // For "timeout after 30s" this gives "timeout after #". "v2-beta" becomes a single "#" because
  // '-' counts as part of a word here.
  for (std::size_t i = 0; i < message.size();) {
    if (!is_word_char(message[i])) {
      out += message[i++];
      continue;
    }
    std::size_t end = i;
    bool has_digit = false;
    for (; end < message.size() && is_word_char(message[end]); ++end)
      has_digit = has_digit || (message[end] >= '0' && message[end] <= '9');
    if (has_digit)
      out += '#';
    else
      out.append(message.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string_view text_member(const Json& object, const char* key) {
  return object.at(key).get_ref<const std::string&>();
}

// Reads the already redacted "msg" from the built line. When no "error" field survived, the last
// two parts are empty, as in "app\nPanic.\n\n".
std::string fingerprint(std::string_view scope, const Json& line) {
  std::string_view error_name;
  std::string error_message;
  if (const auto error = line.find("error"); error != line.end()) {
    error_name = text_member(*error, "name");
    error_message = normalise(text_member(*error, "message"));
  }
  return fmt::format("{}\n{}\n{}\n{}", scope, text_member(line, "msg"), error_name, error_message);
}

}  // namespace

Record record(std::uint8_t level, std::string_view scope, std::string_view msg,
              std::string_view source, Fields fields, std::string_view version,
              std::string_view session) {
  const std::string_view kept_scope = is_valid_scope(scope) ? scope : kDefaultScope;
  Json line = Json::object();
  // Adds members straight to the object's ordered storage, so keys come out in the order they are
  // added. The reserve of seven covers the fixed keys.
  auto& object = line.get_ref<Fields&>();
  object.reserve(7 + fields.size());
  object.emplace_back("t", time_stamp::line_stamp(clock::now_millis()));
  object.emplace_back("level", level);
  object.emplace_back("msg", redact(msg, fields::kMessageLimit));
  object.emplace_back("scope", kept_scope);
  object.emplace_back("source", redact(source, fields::kSourceLimit));
  object.emplace_back("version", version);
  object.emplace_back("session", session);
  // No surviving field takes one of the names above, so the names stay unique.
  for (auto& [name, value] : fields)
    if (std::optional<Json> sanitized = fields::sanitize(name, std::move(value)))
      object.emplace_back(name, std::move(*sanitized));

  std::optional<std::string> print;
  // Computed before serialising, from the sanitised fields.
  if (level == kCritical) print = fingerprint(kept_scope, line);
  std::string text = json::to_compact(line);
  text += '\n';
  return {std::move(text), std::move(print)};
}

}  // namespace tessarin::client_log::record
