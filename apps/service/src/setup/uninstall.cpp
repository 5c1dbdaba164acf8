/*
 * Removes the integration in a fixed order and reports what happened. `uninstall` resolves the
 * home directory and dispatches on scope. The user scope cleans the home directory and then each
 * project named in the installation record, turning a project failure into a warning. The project
 * scope cleans one directory and drops it from the record. `uninstall_root` plans the Claude
 * settings edit and every agent's MCP config removal before changing anything, then applies them,
 * removes the skill directories and optionally the state directory. Every deletion of an owned
 * path goes through `remove_owned_path` and `paths::beneath`.
 */
#include "setup/uninstall.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "paths.hpp"
#include "paths/beneath.hpp"
#include "paths/installation_record.hpp"
#include "setup/claude_settings.hpp"
#include "setup/mcp_config.hpp"
#include "setup/report_paths.hpp"
#include "text.hpp"

namespace tessarin::setup::uninstall {
namespace fs = std::filesystem;
using layout::Scope;

namespace {

// Merges several lambdas into one visitor for `std::visit`.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

Result<void> delete_file(const fs::path& path) {
  // `ENOENT` counts as success, so a file already gone does not fail the run; `errno` is read only
  // after `unlink` failed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return Error::last_os_error().context(
      fmt::format("Uninstall failed to remove {}.", display(path)));
}

Result<void> carry_out(const mcp_config::ConfigEdit& edit, UninstallReport& report) {
  // A rewritten file remains and is reported as preserved, a deleted one as removed; a kept file
  // is preserved unchanged, and an absent one is not reported.
  return std::visit(Overloaded{
                        [&](const mcp_config::edit::Write& write) -> Result<void> {
                          TRY(mcp_config::write(write.path, write.text));
                          report.preserved.push_back(write.path);
                          return {};
                        },
                        [&](const mcp_config::edit::Delete& deletion) -> Result<void> {
                          TRY(delete_file(deletion.path));
                          report.removed.push_back(deletion.path);
                          return {};
                        },
                        [&](const mcp_config::edit::Keep& keep) -> Result<void> {
                          report.preserved.push_back(keep.path);
                          return {};
                        },
                        [](const mcp_config::edit::Absent&) -> Result<void> { return {}; },
                    },
                    edit);
}

// Adds `base` joined with `relative` to `removed` when something was deleted there.
Result<void> remove_owned(const fs::path& base, const fs::path& relative, UninstallReport& report) {
  // When nothing existed there, the report is left unchanged.
  if (TRY(remove_owned_path(base, relative))) report.removed.push_back(base / relative);
  return {};
}

// Only the three lists are moved; the part's `scope` is dropped, so the combined report keeps the
// user scope.
void append(UninstallReport& report, UninstallReport&& part) {
  for (fs::path& path : part.removed) report.removed.push_back(std::move(path));
  for (fs::path& path : part.preserved) report.preserved.push_back(std::move(path));
  for (std::string& warning : part.warnings) report.warnings.push_back(std::move(warning));
}

Result<UninstallReport> uninstall_user(const fs::path& home, bool remove_state_dir) {
  // Read first: the state directory that holds the record may go next.
  const std::vector<fs::path> projects = TRY(paths::installed_project_paths_from_home(home));
  // A failure in the home directory ends the run before any project is touched.
  UninstallReport report = TRY(uninstall_root(Scope::User, home, home, remove_state_dir));
  for (const fs::path& project : projects) {
    // Projects are cleaned in project scope with their own directory as base and never remove the
    // state directory, which belongs to the home directory; a failure here leaves earlier
    // projects' changes in place.
    Result<UninstallReport> cleaned = uninstall_root(Scope::Project, project, home, false);
    if (cleaned)
      append(report, std::move(*cleaned));
    else
      report.warnings.push_back(
          fmt::format("Could not remove tessarin setup from recorded project {}: {}",
                      display(project), cleaned.error().chain()));
  }
  return report;
}

Result<UninstallReport> uninstall_project(const std::optional<fs::path>& project_dir,
                                          const fs::path& home, bool remove_state_dir) {
  // An absent `project_dir` resolves to a concrete directory, which is also the key removed from
  // the record.
  const fs::path project = TRY(layout::resolve_project_dir(project_dir));
  UninstallReport report = TRY(uninstall_root(Scope::Project, project, home, remove_state_dir));
  // The record went with the state directory; writing it now would bring the directory back.
  if (!remove_state_dir) TRY(paths::forget_project_path_from_home(home, project));
  return report;
}

}  // namespace

Result<UninstallReport> uninstall(const UninstallOptions& options) {
  const fs::path home = TRY(paths::home_dir());
  // Any scope other than user is treated as a project uninstall.
  if (options.scope == Scope::User) return uninstall_user(home, options.remove_state_dir);
  return uninstall_project(options.project_dir, home, options.remove_state_dir);
}

Result<UninstallReport> uninstall_root(Scope scope, const fs::path& base, const fs::path& home,
                                       bool remove_state_dir) {
  std::optional<claude_settings::Edit> settings_edit;
  // Only the user scope touches the Claude settings; the edit is planned here but applied only
  // after all MCP plans have succeeded.
  if (scope == Scope::User) settings_edit = TRY(claude_settings::plan_forget(home));
  std::vector<mcp_config::ConfigEdit> config_edits;
  for (const layout::Agent& agent : layout::kAgents)
    config_edits.push_back(TRY(mcp_config::remove(agent, agent.config_path(scope, base))));

  UninstallReport report;
  report.scope = scope;
  if (settings_edit)
    if (std::optional<fs::path> written = TRY(settings_edit->apply(home)))
      report.preserved.push_back(std::move(*written));
  // Applied in agent table order; the first failure stops the loop, and the edits before it stay
  // done.
  for (const mcp_config::ConfigEdit& edit : config_edits) TRY(carry_out(edit, report));
  for (const layout::Agent& agent : layout::kAgents)
    TRY(remove_owned(base, agent.skill_dir, report));
  if (remove_state_dir) {
    // The directories leading to it are the user's own (often links into a dotfiles tree);
    // only the state directory itself is ours.
    const fs::path state_dir = home / paths::kStateDirRelative;
    // With the parent as base and only the final name as the relative part, a link at the state
    // directory itself is what the beneath check guards against.
    TRY(remove_owned(state_dir.parent_path(), state_dir.filename(), report));
  }
  return report;
}

Result<bool> remove_owned_path(const fs::path& base, const fs::path& relative) {
  const fs::path path = base / relative;
  std::optional<paths::beneath::Entry> entry =
      TRY(paths::beneath::find(base, relative).with_context([&] {
        return fmt::format("Uninstall failed to inspect {}.", display(path));
      }));
  // No entry means nothing to delete, which also covers a path that would leave `base` through a
  // link.
  if (!entry) return false;
  TRY(paths::beneath::remove(*entry).with_context([&] {
    return fmt::format("Uninstall failed to remove tessarin-owned path {}.", display(path));
  }));
  return true;
}

Result<json::Value> to_json(const UninstallReport& report) {
  // Warnings need no check because they were built with `display`, which already replaces bad
  // bytes.
  TRY(report_paths::require_utf8(report.removed));
  TRY(report_paths::require_utf8(report.preserved));
  return json::write(report);
}

}  // namespace tessarin::setup::uninstall
