/*
 * Loads the session record from the state directory, treating a missing file as an empty session
 * and naming the path in read or parse errors, and picks the workspace the daemon serves from the
 * environment or that record.
 */
#include "daemon/session_file.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "text.hpp"
#include "text_file.hpp"
#include "toml_record.hpp"

namespace tessarin::cli::daemon::session_file {

Result<SessionFile> read(const std::filesystem::path& state_dir) {
  const std::filesystem::path path = state_dir / kFileName;
  Result<std::string> text = text_file::read(path);
  // Only a missing file becomes the empty session; other read errors, such as a denied permission,
  // fail below.
  if (!text && text.error().has_io(std::errc::no_such_file_or_directory)) return SessionFile{};
  const std::string contents = TRY(std::move(text).with_context(
      [&] { return fmt::format("Failed to read tessarin session file {}.", display(path)); }));
  return toml_record::read<SessionFile>(contents).with_context(
      [&] { return fmt::format("Failed to parse tessarin session file {}.", display(path)); });
}

std::string selected_workspace(const SessionFile& session) {
  const char* variable = std::getenv("TESSARIN_WORKSPACE");
  // A variable that is not valid UTF-8 or holds only white space falls back to the file; "  ws1 "
  // yields "ws1".
  if (variable != nullptr && is_valid_utf8(variable)) {
    const std::string_view chosen = trim_whitespace(variable);
    if (!chosen.empty()) return std::string(chosen);
  }
  return std::string(trim_whitespace(session.workspace_id.value_or("")));
}

}  // namespace tessarin::cli::daemon::session_file
