/*
 * Performs one setup run. It resolves the base directory, which is the home directory in user
 * scope and the resolved project directory in project scope, then saves the response policy and,
 * depending on the options, writes the skill files and the MCP entries. Every step goes through
 * TRY, so the first failure returns at once and whatever was already written stays on disk.
 * `report.installed` gathers each written path in the order of writing, and `to_json` refuses the
 * report when any of its paths is not UTF-8.
 */
#include "setup/install.hpp"

#include "paths.hpp"
#include "paths/installation_record.hpp"
#include "setup/claude_settings.hpp"
#include "setup/mcp_command.hpp"
#include "setup/mcp_config.hpp"
#include "setup/report_paths.hpp"
#include "setup/skills.hpp"

namespace tessarin::setup::install {
namespace fs = std::filesystem;
using layout::Scope;

namespace {

Result<fs::path> save_policy(const fs::path& home, const policy::ResponsePolicy& policy) {
  // The policy always goes under the home directory, even in project scope, and its directory is
  // made private before the file is written.
  const fs::path state_dir = home / paths::kStateDirRelative;
  TRY(paths::ensure_private_dir(state_dir));
  fs::path config_path = state_dir / paths::kConfigName;
  TRY(policy.write(config_path));
  return config_path;
}

Result<void> install_mcp(Scope scope, const fs::path& base, const fs::path& home,
                         InstallReport& report) {
  // Planned before any agent file changes, so an unreadable settings file stops us first.
  std::optional<claude_settings::Edit> settings_edit;
  // Only the user scope plans the settings edit; a result of nothing means there is nothing to
  // change, and the rest of the function then skips it.
  if (scope == Scope::User) settings_edit = TRY(claude_settings::plan_accept(home));
  // A single command text is computed here and used for both agents' entries.
  const std::string command = TRY(mcp_command::command_text(home));
  for (const layout::Agent& agent : layout::kAgents) {
    fs::path config = agent.config_path(scope, base);
    TRY(mcp_config::install(agent, config, command));
    report.installed.push_back(std::move(config));
  }
  if (!settings_edit) return {};
  // apply gives a path only when it wrote the settings file, so a change that touches only the
  // record's flag adds nothing to the report.
  if (std::optional<fs::path> written = TRY(settings_edit->apply(home)))
    report.installed.push_back(std::move(*written));
  return {};
}

}  // namespace

Result<InstallReport> install(const InstallOptions& options) {
  const fs::path home = TRY(paths::home_dir());
  InstallReport report;
  report.scope = options.scope;
  report.mcp = options.mcp;
  report.response_policy = {options.read_only, options.network_access};
  if (options.scope == Scope::Project)
    report.project_dir = TRY(layout::resolve_project_dir(options.project_dir));
  // In user scope project_dir is absent, so the base falls back to the home directory.
  const fs::path base = report.project_dir.value_or(home);

  report.config_path = TRY(save_policy(home, report.response_policy));
  // The policy file is always the first entry of `installed`.
  report.installed.push_back(report.config_path);
  if (options.skills)
    for (fs::path& file : TRY(skills::install(base))) report.installed.push_back(std::move(file));
  if (options.mcp) TRY(install_mcp(options.scope, base, home, report));
  // Only project scope sets project_dir, so only a project run records its path, and it does so
  // after all of its files are written.
  if (report.project_dir) TRY(paths::record_project_path_from_home(home, *report.project_dir));

  report.notes.emplace_back(kDaemonNote);
  if (options.mcp) report.notes.emplace_back(kMcpNote);
  return report;
}

Result<json::Value> to_json(const InstallReport& report) {
  TRY(report_paths::require_utf8(report.project_dir));
  TRY(report_paths::require_utf8(report.config_path));
  TRY(report_paths::require_utf8(report.installed));
  return json::write(report);
}

}  // namespace tessarin::setup::install
