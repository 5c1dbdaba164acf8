/*
 * Plans and applies the settings edit made in the Claude settings file under a home directory:
 * adding `kKey` set to `kAccept`, and later removing it again, along with a record of whether that
 * key was accepted by this program. The plan functions read the file and return no edit when
 * nothing is to change; `Edit::apply` then updates the record and the file in an order that keeps
 * them matching when a step fails.
 */
#include "setup/claude_settings.hpp"

#include <fmt/format.h>

#include "paths/installation_record.hpp"
#include "setup/mcp_config.hpp"
#include "text.hpp"
#include "text_file.hpp"

namespace tessarin::setup::claude_settings {
namespace fs = std::filesystem;
namespace {

fs::path settings_path(const fs::path& home) {
  return home / kSettingsRelative;
}

Result<void> record_accepted(const fs::path& home, bool accepted) {
  return paths::record_claude_pings_accepted_from_home(home, accepted);
}

}  // namespace

Result<json::Value> read(const fs::path& path) {
  Result<std::string> text = text_file::read(path);
  if (!text) {
    // A missing file, like an empty or whitespace-only one, counts as an empty object to add to.
    if (text.error().has_io(std::errc::no_such_file_or_directory)) return json::Value::object();
    return std::move(text.error()).context(fmt::format("Failed to read {}.", display(path)));
  }
  if (trim_whitespace(*text).empty()) return json::Value::object();
  // Read as Claude Code reads it: a repeated key means its last value.
  json::Value settings =
      TRY(json::parse_strict(*text, json::RepeatedKeys::last_wins).with_context([&] {
        return fmt::format("Failed to parse Claude settings {}.", display(path));
      }));
  if (!settings.is_object())
    return Error::other(fmt::format("Claude settings {} are not a JSON object.", display(path)));
  return settings;
}

Result<std::optional<Edit>> plan_accept(const fs::path& home) {
  // Once the record says accepted, no accept edit is planned again.
  if (TRY(paths::claude_pings_accepted_from_home(home))) return std::optional<Edit>();
  const fs::path path = settings_path(home);
  json::Value settings = TRY(read(path));
  // Whatever the user chose, even "accept" itself, stays theirs.
  if (settings.contains(kKey)) return std::optional<Edit>();
  settings[kKey] = kAccept;
  return std::optional(Edit{path, std::move(settings), true});
}

Result<std::optional<Edit>> plan_forget(const fs::path& home) {
  if (!TRY(paths::claude_pings_accepted_from_home(home))) return std::optional<Edit>();
  const fs::path path = settings_path(home);
  json::Value settings = TRY(read(path));
  const auto value = settings.find(kKey);
  // When the value is not exactly our string, it is left in the file; the edit carries no settings
  // and only clears the record.
  if (value == settings.end() || !value->is_string() ||
      value->get_ref<const std::string&>() != kAccept)
    return std::optional(Edit{path, std::nullopt, false});
  json::swap_remove(settings, kKey);
  return std::optional(Edit{path, std::move(settings), false});
}

Result<std::optional<fs::path>> Edit::apply(const fs::path& home) const {
  // Recorded first, so that a crash between the two never leaves our key unclaimed.
  if (accepted) TRY(record_accepted(home, true));
  if (settings) {
    const Result<void> written = mcp_config::write(path, mcp_config::encode_json(*settings));
    if (!written) {
      // Undoes the record so it never claims a key that was not written; a failure to undo gives
      // way to the write error.
      if (accepted) (void)record_accepted(home, false);
      return tl::unexpected(written.error());
    }
  }
  // On forget the record is cleared only after the file no longer holds our key.
  if (!accepted) TRY(record_accepted(home, false));
  // The path comes back only when the file was written.
  return settings ? std::optional(path) : std::nullopt;
}

}  // namespace tessarin::setup::claude_settings
