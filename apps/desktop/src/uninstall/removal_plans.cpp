#include "uninstall/removal_plans.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "paths.hpp"
#include "paths/components.hpp"
#include "paths/installation_record.hpp"
#include "runtime/process.hpp"
#include "setup/status.hpp"
#include "text.hpp"

namespace tessarin::desktop::uninstall {
namespace {

namespace fs = std::filesystem;
namespace process = runtime::process;

// Run by /bin/sh with the application's process id as $1 and the install's path as $2: waits
// for the application to end, then deletes its install.
constexpr std::string_view kRemovalScript =
    R"(while kill -0 "$1" 2>/dev/null; do sleep 0.1; done; rm -rf -- "$2")";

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
  return locate(executable, install_root);
}

DesktopRemoval DesktopRemoval::locate(const fs::path& executable, const fs::path& install_root) {
  const std::optional<fs::path> real_executable = real_path(executable);
  const std::optional<fs::path> root = real_path(install_root);
  // A versions folder that links elsewhere puts the executable outside the root.
  if (!real_executable || !root || !lies_inside(*real_executable, *root / kVersionsDir)) return {};
  return DesktopRemoval{*root};
}

Result<void> DesktopRemoval::schedule(pid_t owner) && {
  if (!bundle) return {};
  process::Command command("/bin/sh");
  command.arguments = {"-c", std::string(kRemovalScript), "tessarin-uninstall",
                       std::to_string(owner), bundle->string()};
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
