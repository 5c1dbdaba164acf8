/*
 * Builds the setup status report from lookups alone: `stat` calls, environment variables,
 * executable searches and MCP config inspection. `status()` resolves the home directory and
 * `PATH`, then `cli_status` picks the command-line tool's path through `choose_cli_path` and
 * checks whether another copy on `PATH` shadows it. After that, `agent_status` runs once per entry
 * of `layout::kAgents`, and `is_complete` derives the summary flag. `include_detected_agents` can
 * widen detection afterwards and must recompute `complete`. `to_json` rejects non-UTF-8 paths
 * before serializing.
 */
#include "setup/status.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "paths.hpp"
#include "paths/components.hpp"
#include "paths/installation_record.hpp"
#include "runtime/executable.hpp"
#include "setup/mcp_config.hpp"
#include "setup/report_paths.hpp"

namespace tessarin::setup::status {
namespace fs = std::filesystem;
namespace executable = runtime::executable;

namespace {

// Used both for the fallback search in `choose_cli_path` and for the `PATH` shadow check, so the
// two look for the same name.
constexpr std::string_view kToolName = "tessarin";

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable gives nullopt; a set but empty one gives an empty string.
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Any kind of entry, links followed.
bool entry_exists(const fs::path& path) {
  // Because `stat` follows links, a dangling link counts as absent.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_file(const fs::path& path) {
  struct stat info {};
  // A link to a regular file counts; a directory at the path does not.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The first hit wins: an existing MCP config, then any marker under `home`, then an executable
// search, so later checks are skipped once one succeeds.
bool detected(const layout::Agent& agent, const fs::path& home, const fs::path& mcp_path,
              const std::optional<std::string>& path_value, bool include_system) {
  if (entry_exists(mcp_path)) return true;
  if (std::ranges::any_of(agent.detection_markers,
                          [&](std::string_view marker) { return entry_exists(home / marker); }))
    return true;
  return executable::find_executable(agent.id, home, path_value, include_system).has_value();
}

bool is_complete(const SetupStatus& status) {
  // Undetected agents never block completion. For example, with the CLI installed, Codex detected
  // with its MCP entry, and Claude undetected without one, the result is true.
  return status.cli.installed && std::ranges::all_of(status.agents, [](const AgentStatus& agent) {
           return !agent.installed || agent.mcp_installed;
         });
}

// The recorded path, the default path or a copy anywhere the executable search looks,
// whichever holds the tool first; else where it is expected.
fs::path choose_cli_path(const std::optional<fs::path>& recorded, const fs::path& default_path,
                         const fs::path& home, const std::optional<std::string>& path_value) {
  if (recorded && executable::is_executable_file(*recorded)) return *recorded;
  if (executable::is_executable_file(default_path)) return default_path;
  if (std::optional<fs::path> found =
          executable::find_executable(kToolName, home, path_value, true))
    return *found;
  // Nothing executable was found, so the report shows where the tool is expected: the recorded
  // path if there is one, otherwise the default.
  return recorded.value_or(default_path);
}

bool same_file(const fs::path& a, const fs::path& b) {
  // Canonical paths resolve links, so a `PATH` entry that links to `cli.path` is not reported as
  // shadowing it; if either path cannot be canonicalized, they count as different.
  if (paths::same_path(a, b)) return true;
  std::error_code code_a;
  std::error_code code_b;
  const fs::path canonical_a = fs::canonical(a, code_a);
  const fs::path canonical_b = fs::canonical(b, code_b);
  return !code_a && !code_b && canonical_a == canonical_b;
}

CliStatus cli_status(const fs::path& home, const std::optional<std::string>& path_value) {
  CliStatus cli;
  std::optional<fs::path> recorded;
  // An unreadable record does not stop the check: the default path is used and the message goes to
  // `cli.error`.
  if (Result<std::optional<fs::path>> record = paths::installed_cli_path_from_home(home))
    recorded = *record;
  else
    cli.error =
        fmt::format("Could not inspect the CLI installation record: {}", record.error().chain());
  cli.path = choose_cli_path(recorded, home / paths::kDefaultCliRelative, home, path_value);
  cli.installed = executable::is_executable_file(cli.path);
  // Only the directories `find_on_path` yields from `PATH` are searched here, unlike the wider
  // search in `choose_cli_path`, because this asks what a shell would run.
  const std::optional<fs::path> first_on_path =
      executable::find_executable_in(kToolName, executable::find_on_path(path_value));
  if (first_on_path && !same_file(*first_on_path, cli.path)) cli.shadowed_by = first_on_path;
  return cli;
}

}  // namespace

// Only ever sets flags to true, so an agent detected by files stays detected.
void SetupStatus::include_detected_agents(bool codex_available, bool claude_available) {
  for (AgentStatus& agent : agents) {
    if (agent.id == "codex" && codex_available) agent.installed = true;
    if (agent.id == "claude" && claude_available) agent.installed = true;
  }
  // The `installed` flags may have changed, so the stored `complete` would be stale without this.
  complete = is_complete(*this);
}

Result<SetupStatus> status() {
  // The only failure point; every later check folds its problems into fields.
  const fs::path home = TRY(paths::home_dir());
  const std::optional<std::string> path_value = environment_value("PATH");
  SetupStatus status;
  status.cli = cli_status(home, path_value);
  for (const layout::Agent& agent : layout::kAgents)
    status.agents.push_back(agent_status(agent, home, path_value, true));
  status.complete = is_complete(status);
  return status;
}

AgentStatus agent_status(const layout::Agent& agent, const fs::path& home,
                         const std::optional<std::string>& path_value, bool include_system) {
  AgentStatus status;
  status.id = agent.id;
  status.name = agent.name;
  // Always the user-scope config, even when a project setup exists.
  status.mcp_path = agent.config_path(layout::Scope::User, home);
  status.skill_path = agent.skill_file(home);
  status.installed = detected(agent, home, status.mcp_path, path_value, include_system);
  // The inspection's error is copied as is, so an unparsable config shows `mcp_installed` false
  // together with a reason.
  const mcp_config::Inspection inspection = mcp_config::inspect(agent, status.mcp_path);
  status.mcp_installed = inspection.installed;
  status.error = inspection.error;
  status.skill_installed = is_file(status.skill_path);
  return status;
}

Result<json::Value> to_json(const SetupStatus& status) {
  // All paths are checked before anything is written, so one non-UTF-8 path fails the whole
  // report.
  TRY(report_paths::require_utf8(status.cli.path));
  TRY(report_paths::require_utf8(status.cli.shadowed_by));
  for (const AgentStatus& agent : status.agents) {
    TRY(report_paths::require_utf8(agent.mcp_path));
    TRY(report_paths::require_utf8(agent.skill_path));
  }
  return json::write(status);
}

}  // namespace tessarin::setup::status
