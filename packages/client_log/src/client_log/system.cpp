/*
 * Gathers what the start-up record says about the machine: an OS name from os-release files below
 * `root`, falling back to uname, a device model from the DMI product name, a locale converted from
 * the POSIX environment variables to BCP 47, and a platform and processor architecture fixed at
 * compile time. `read_facts` gathers the parts that can be missing, and `startup` lays them out,
 * with product, commit and pid, as JSON fields in a fixed order where a missing part becomes null.
 * The file readers share `read_text`, which returns only readable UTF-8.
 */
#include "client_log/system.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "fd.hpp"
#include "text.hpp"

namespace tessarin::client_log::system {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kPlatform = "linux";
// The byte limit handed to `read_all` for every file read here.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

#if defined(__x86_64__)
// The architecture is chosen when compiling, and a target not listed stops the build.
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "x86";
#elif defined(__arm__)
constexpr std::string_view kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kArch = "riscv64";
#else
#error "unknown processor architecture"
#endif

// The file's text, when it can be read and is UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  Result<std::string> text = read_all(fd.get(), kMaxFileBytes);
  // A file that is not valid UTF-8 counts as unreadable, so its part of the facts is absent.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::string_view first_line(std::string_view text) {
  // With no newline, `npos` makes this the whole text.
  return text.substr(0, text.find('\n'));
}

// An os-release value: shell-like, optionally quoted, with backslash escapes in double
// quotes.
std::string unquote(std::string_view value) {
  // `"Ubuntu 24.04 LTS"` loses its quotes. A single character, unquoted text or mismatched quotes
  // such as `"a'` come back unchanged.
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
      value.back() != value.front())
    return std::string(value);
  const char quote = value.front();
  value = value.substr(1, value.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Inside double quotes a backslash is dropped and the next character kept, so `"a\"b"` gives
    // `a"b`. A backslash in last place stays. Single quotes take no escapes.
    if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
    text += value[i];
  }
  return text;
}

std::optional<std::string> pretty_name(const fs::path& os_release) {
  const auto text = read_text(os_release);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::string_view line = first_line(rest);
    // The `min` keeps a last line without a newline from removing past the end.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    const std::string_view entry = trim_whitespace(line);
    // The first `PRETTY_NAME` that is non-empty after unquoting and trimming wins. An empty one
    // lets the scan go on.
    if (!entry.starts_with("PRETTY_NAME=")) continue;
    std::string name = unquote(entry.substr(std::string_view("PRETTY_NAME=").size()));
    const std::string_view trimmed = trim_whitespace(name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<std::string> kernel_name() {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  // For example "Linux 6.8.0".
  return std::string(names.sysname) + " " + names.release;
}

std::optional<std::string> os_version(const fs::path& root) {
  // The candidates are relative, so with `root` "/" the first is "/etc/os-release". The `/etc`
  // file is tried first.
  for (const char* candidate : {"etc/os-release", "usr/lib/os-release"})
    if (auto name = pretty_name(root / candidate)) return name;
  return kernel_name();
}

std::optional<std::string> device_model(const fs::path& root) {
  const auto text = read_text(root / "sys/class/dmi/id/product_name");
  if (!text) return std::nullopt;
  // A blank file gives an empty string, not an absent model.
  return std::string(trim_whitespace(first_line(*text)));
}

// The variable that decides the language of messages, as POSIX ranks them.
std::optional<std::string> locale_from_environment() {
  // The first variable that is set and non-empty decides, even when it does not convert. With
  // LC_ALL "C" and LANG "de_DE" the locale is absent.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return bcp47_locale(value);
  }
  return std::nullopt;
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_of(std::string_view text, bool (*predicate)(char)) {
  return std::all_of(text.begin(), text.end(), predicate);
}

// ASCII only: a locale's letters are ASCII, and the C library's case mapping is locale-bound.
std::string with_case(std::string_view text, bool upper) {
  std::string converted(text);
  for (char& c : converted)
    if (is_letter(c)) c = static_cast<char>(upper ? (c & ~0x20) : (c | 0x20));
  return converted;
}

}  // namespace

// For "sr_RS@latin" the modifier is "latin" and the name "sr_RS", giving "sr-Latn-RS". For
// "de_CH.UTF-8" the cut at '.' gives "de_CH" and then "de-CH". "C" is too short and "POSIX" too
// long to be a language.
std::optional<std::string> bcp47_locale(std::string_view name) {
  const auto modifier_at = name.find('@');
  const std::string_view modifier =
      modifier_at == std::string_view::npos ? "" : name.substr(modifier_at + 1);
  // The first of '@' and '.' ends the name. When neither is found, both are `npos` and the name is
  // kept whole.
  name = name.substr(0, std::min(modifier_at, name.find('.')));
  const auto territory_at = name.find('_');
  const std::string_view language = name.substr(0, territory_at);
  const std::string_view territory =
      territory_at == std::string_view::npos ? "" : name.substr(territory_at + 1);

  if (language.size() < 2 || language.size() > 3 || !all_of(language, is_letter))
    return std::nullopt;
  std::string tag = with_case(language, false);
  // Other modifiers, such as "euro", add nothing.
  if (modifier == "latin") tag += "-Latn";
  if (modifier == "cyrillic") tag += "-Cyrl";
  if (territory.empty()) return tag;
  // A region is two letters ("US") or three digits ("419", giving "es-419" from "es_419").
  const bool region = (territory.size() == 2 && all_of(territory, is_letter)) ||
                      (territory.size() == 3 && all_of(territory, is_digit));
  if (!region) return std::nullopt;
  return tag + "-" + with_case(territory, true);
}

Facts read_facts(const fs::path& root) {
  return Facts{os_version(root), device_model(root), locale_from_environment()};
}

fields::Fields startup(std::string_view product, std::string_view version, const fs::path& root) {
  // Only the first '+' counts: "0.14.0+5b724db" gives the commit "5b724db", and a version without
  // '+' gives null.
  const auto plus = version.find('+');
  const Facts facts = read_facts(root);
  const auto json_or_null = [](const std::optional<std::string>& text) {
    return text ? fields::Json(*text) : fields::Json(nullptr);
  };
  fields::Fields startup;
  startup["product"] = product;
  startup["commit"] = plus == std::string_view::npos ? fields::Json(nullptr)
                                                     : fields::Json(version.substr(plus + 1));
  startup["platform"] = kPlatform;
  startup["osVersion"] = json_or_null(facts.os_version);
  startup["deviceModel"] = json_or_null(facts.device_model);
  startup["arch"] = kArch;
  startup["locale"] = json_or_null(facts.locale);
  startup["pid"] = ::getpid();
  return startup;
}

}  // namespace tessarin::client_log::system
