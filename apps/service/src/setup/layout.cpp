/*
 * Builds the paths of agent files under a scope's base directory and resolves the directory that a
 * project-scope setup uses.
 */
#include "setup/layout.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::setup::layout {
namespace fs = std::filesystem;

fs::path Agent::config_path(Scope scope, const fs::path& base) const {
  return base / (scope == Scope::User ? user_config_path : project_config_path);
}

fs::path Agent::skill_file(const fs::path& base) const {
  return base / skill_dir / "SKILL.md";
}

Result<fs::path> resolve_project_dir(const std::optional<fs::path>& dir) {
  std::error_code code;
  // current_path runs only when no directory is given; otherwise code stays clear for the check
  // below.
  const fs::path given = dir ? *dir : fs::current_path(code);
  if (code)
    return Error::io(code).context("Failed to resolve the current directory for project scope.");
  fs::path canonical = fs::canonical(given, code);
  if (!code) return canonical;
  // A missing absolute directory is accepted as given, so /work/new stays /work/new, while a
  // missing relative one fails because it has no canonical form.
  if (code == std::errc::no_such_file_or_directory && given.is_absolute()) return given;
  return Error::io(code).context(
      fmt::format("Failed to resolve project directory {}.", display(given)));
}

}  // namespace tessarin::setup::layout
