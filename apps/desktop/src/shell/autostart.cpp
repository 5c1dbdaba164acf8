/*
 * Builds, reads and removes the XDG autostart desktop entry. enable builds entry_text, creates the
 * autostart directory and writes the file. The Exec line quotes the executable path for the Exec
 * key and then escapes that result as a desktop-entry string. is_enabled treats a missing or
 * non-regular entry as off; otherwise it reads the file and looks for a Hidden or GNOME-disabled
 * line. disable removes the file.
 */
#include "shell/autostart.hpp"

#include <sstream>

#include <fmt/format.h>

#include "paths.hpp"
#include "text.hpp"
#include "text_file.hpp"

namespace tessarin::desktop::shell::autostart {
namespace fs = std::filesystem;
namespace {

// Quoted as an Exec argument, then escaped as a desktop-entry string value, in that order.
Result<std::string> exec_argument(const fs::path& executable) {
  const std::string& bytes = executable.native();
  // Refused: paths that are not valid UTF-8, relative paths, and paths holding a NUL, newline,
  // carriage return or tab. The explicit length 4 keeps the leading NUL in the search set.
  const bool unusable = !is_valid_utf8(bytes) || !executable.is_absolute() ||
                        bytes.find_first_of(std::string_view("\0\n\r\t", 4)) != std::string::npos;
  if (unusable)
    return Error::other(fmt::format(
        "The application path {} cannot be written into an autostart entry.", display(executable)));
  std::string quoted = "\"";
  for (const char c : bytes) {
    // Inside double quotes these four characters are reserved, so each gets a backslash; a$b
    // becomes a\$b.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a single % would start a field code
    quoted += c;
  }
  quoted += '"';
  // This second pass doubles every backslash. A path a$b is quoted as "a\$b" and written as
  // "a\\$b", which the desktop's string unescaping turns back into the quoted form.
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

Result<std::string> read_text(const fs::path& path) {
  return text_file::read_bytes(path).with_context(
      [&] { return fmt::format("Could not read the autostart entry {}.", display(path)); });
}

bool tells_desktop_to_skip(std::string_view text) {
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    const std::string_view entry = trim_whitespace(line);
    // Lines are compared whole after trimming, so a spaced form such as Hidden = true does not
    // count as a skip.
    if (entry == "Hidden=true" || entry == "X-GNOME-Autostart-enabled=false") return true;
  }
  return false;
}

}  // namespace

Result<fs::path> entry_path() {
  return TRY(paths::xdg_home("XDG_CONFIG_HOME", ".config")) / "autostart" / kEntryName;
}

Result<bool> is_enabled(const fs::path& entry) {
  std::error_code code;
  const fs::file_status status = fs::status(entry, code);
  // The missing case is tested before the error code, so a missing entry gives false whether or
  // not the status call also set the code.
  if (status.type() == fs::file_type::not_found) return false;
  if (code)
    return Error::io(code).context(
        fmt::format("Could not check the autostart entry {}.", display(entry)));
  // A directory or other non-regular file at the entry's path counts as disabled rather than as an
  // error.
  if (status.type() != fs::file_type::regular) return false;
  const std::string text = TRY(read_text(entry));
  return !tells_desktop_to_skip(text);
}

Result<void> enable(const fs::path& entry, const fs::path& executable) {
  // The text is built first, so an unusable executable path fails before any directory is created.
  const std::string text = TRY(entry_text(executable));
  std::error_code code;
  fs::create_directories(entry.parent_path(), code);
  if (code)
    return Error::io(code).context(
        fmt::format("Could not create the autostart directory {}.", display(entry.parent_path())));
  TRY(paths::write_private_file(entry, text).with_context([&] {
    return fmt::format("Could not write the autostart entry {}.", display(entry));
  }));
  return {};
}

Result<void> disable(const fs::path& entry) {
  std::error_code code;
  // remove reports a missing file by returning false with no error code, so only real failures
  // reach the error below.
  fs::remove(entry, code);
  if (code)
    return Error::io(code).context(
        fmt::format("Could not remove the autostart entry {}.", display(entry)));
  return {};
}

Result<std::string> entry_text(const fs::path& executable) {
  const std::string exec = TRY(exec_argument(executable));
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tessarin\n"
      "Comment=Desktop coordination surface for tessarin\n"
      "Exec={} {}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec, kHiddenArgument);
}

}  // namespace tessarin::desktop::shell::autostart
