/*
 * Picks the command text that the MCP entries run and tests whether a command names the tessarin
 * executable. command_text tries the installation record first, then the running executable, then
 * the bare word.
 */
#include "setup/mcp_command.hpp"

#include "paths/installation_record.hpp"
#include "text.hpp"

namespace tessarin::setup::mcp_command {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTessarin = "tessarin";

}  // namespace

bool names_tessarin(std::string_view command) {
  // A trailing separator does not make another component.
  while (command.size() > 1 && command.ends_with('/')) command.remove_suffix(1);
  return fs::path(command).stem() == kTessarin;
}

Result<fs::path> running_executable() {
  std::error_code code;
  // This link to the running program exists on Linux.
  fs::path path = fs::read_symlink("/proc/self/exe", code);
  if (code) return Error::io(code).context("Setup could not locate the running executable.");
  return path;
}

Result<std::string> command_text(const fs::path& home,
                                 const std::function<Result<fs::path>()>& locate_executable) {
  const std::optional<fs::path> recorded = TRY(paths::installed_cli_path_from_home(home));
  if (recorded) return lossy_utf8(recorded->native());
  const fs::path executable = TRY(locate_executable());
  // An executable with any other stem, for example a test runner, is not written into the entry.
  if (names_tessarin(executable.native())) return lossy_utf8(executable.native());
  return std::string(kTessarin);
}

}  // namespace tessarin::setup::mcp_command
