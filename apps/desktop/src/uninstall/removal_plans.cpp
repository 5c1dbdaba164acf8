#include "uninstall/removal_plans.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "paths.hpp"
#include "paths/components.hpp"
#include "paths/installation_record.hpp"
#include "runtime/process.hpp"
#include "setup/status.hpp"
#include "shell/per_user_install.hpp"
#include "text.hpp"
#include "text_file.hpp"

namespace tessarin::desktop::uninstall {
namespace {

namespace fs = std::filesystem;
namespace process = runtime::process;
namespace per_user_install = shell::per_user_install;

// Run by /bin/sh with the application's process id as $1, the versions folder as $2, the
// install root as $3 and what the install put there after them: waits for the application
// to end, deletes those entries, then each folder only if nothing else is left in it.
constexpr std::string_view kRemovalScript =
    R"(while kill -0 "$1" 2>/dev/null; do sleep 0.1; done; versions=$2 root=$3; shift 3; )"
    R"(rm -rf -- "$@"; rmdir -- "$versions" "$root" 2>/dev/null; exit 0)";

// The path's own entry, a dangling symbolic link included.
bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::optional<fs::path> first_existing(const std::optional<fs::path>& recorded,
                                       const fs::path& default_path) {
  if (recorded && entry_exists(*recorded)) return recorded;
  if (entry_exists(default_path)) return default_path;
  return std::nullopt;
}

// `path` lies below `dir`; both are real paths.
bool lies_inside(const fs::path& path, const fs::path& dir) {
  const auto [in_dir, in_path] = std::ranges::mismatch(dir, path);
  return in_dir == dir.end() && in_path != path.end();
}

std::optional<fs::path> real_path(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  return real;
}

// Where the install writes the menu's launcher, as the packaging does: the applications folder
// of XDG_DATA_HOME when that is absolute, else of ~/.local/share.
Result<fs::path> launcher_path() {
  return TRY(paths::xdg_home("XDG_DATA_HOME", ".local/share")) / "applications" /
         fmt::format("{}.desktop", build_settings::kBundleIdentifier);
}

// The program that a launcher starts, written by the install as one quoted path.
std::optional<fs::path> launched_program(const fs::path& launcher) {
  std::error_code code;
  if (!fs::is_regular_file(fs::symlink_status(launcher, code))) return std::nullopt;
  const Result<std::string> text = text_file::read_bytes(launcher);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::string_view value = line;
    if (!value.starts_with("Exec=\"") || !value.ends_with('"') || value.size() < 7) continue;
    value.remove_prefix(6);
    value.remove_suffix(1);
    return fs::path(value);
  }
  return std::nullopt;
}

// The launcher starts `<root>/current/bin/tessarin-desktop`, `root` written any way that
// leads to it.
bool starts_install(const fs::path& launcher, const fs::path& root) {
  const std::optional<fs::path> program = launched_program(launcher);
  if (!program) return false;
  const fs::path install = program->parent_path().parent_path().parent_path();
  const fs::path stable =
      install / per_user_install::kCurrentLink / "bin" / per_user_install::kExecutableName;
  return stable == *program && real_path(install) == root;
}

}  // namespace

Result<CliRemoval> CliRemoval::prepare() {
  const std::optional<fs::path> recorded = TRY(paths::installed_cli_path());
  const fs::path default_path = TRY(paths::default_cli_path());
  const setup::status::SetupStatus status = TRY(setup::status::status());

  CliRemoval plan;
  plan.target = first_existing(recorded, default_path);
  const bool status_is_target = plan.target && paths::same_path(*plan.target, status.cli.path);
  if (status.cli.installed && !status_is_target) plan.others.push_back(status.cli.path);
  return plan;
}

Result<DesktopRemoval> DesktopRemoval::prepare(const fs::path& install_root) {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error)
    return Error::io(error).context("Clean uninstall could not locate the desktop executable.");
  // Without a usable home there is no launcher of ours to find.
  const Result<fs::path> launcher = launcher_path();
  return locate(executable, install_root, launcher.value_or(fs::path()));
}

DesktopRemoval DesktopRemoval::locate(const fs::path& executable, const fs::path& install_root,
                                      const fs::path& launcher) {
  const std::optional<fs::path> real_executable = real_path(executable);
  const std::optional<fs::path> root = real_path(install_root);
  // A versions folder that links elsewhere puts the executable outside the root.
  if (!real_executable || !root ||
      !lies_inside(*real_executable, *root / per_user_install::kVersionsDir))
    return {};
  DesktopRemoval plan{*root, std::nullopt};
  if (starts_install(launcher, *root)) plan.launcher = launcher;
  return plan;
}

Result<void> DesktopRemoval::schedule(pid_t owner) && {
  if (!bundle) return {};
  process::Command command("/bin/sh");
  command.arguments = {"-c",
                       std::string(kRemovalScript),
                       "tessarin-uninstall",
                       std::to_string(owner),
                       (*bundle / per_user_install::kVersionsDir).string(),
                       bundle->string()};
  for (const fs::path& entry : per_user_install::installed_entries(*bundle))
    command.arguments.push_back(entry.string());
  if (launcher) command.arguments.push_back(launcher->string());
  command.standard_input = process::Stdio::null();
  command.standard_output = process::Stdio::null();
  command.standard_error = process::Stdio::null();
  Result<process::Child> child = process::spawn(command);
  if (!child)
    return std::move(child.error())
        .context(
            fmt::format("Clean uninstall could not schedule removal of {}.", display(*bundle)));
  // The shell outlives us; a waiter thread reaps it should it end first.
  std::move(*child).reap_in_background();
  return {};
}

}  // namespace tessarin::desktop::uninstall
