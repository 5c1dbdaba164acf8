/*
 * Keeps the tool named in the installation record no older than this application. When the tool's
 * version is below the application's, or cannot be read, the copy bundled in the resource folder
 * is installed over it. Every failure is logged as a warning and never passed to the caller.
 */
#include "update/installed_cli.hpp"

#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "diagnostics/log.hpp"
#include "paths/installation_record.hpp"
#include "text.hpp"
#include "update.hpp"

namespace tessarin::desktop::update {
namespace {

namespace fs = std::filesystem;

constexpr diagnostics::Module kLogModule{"tessarin_desktop_lib::update", "tessarin_desktop_lib"};
constexpr std::string_view kNotLocated = "The bundled tessarin CLI could not be located.";

Result<void> refresh(const fs::path& resource_dir, const semver::Version& app_version) {
  const std::optional<fs::path> installed = TRY(paths::installed_cli_path());
  // Without an installation record there is no tool to refresh.
  if (!installed) return {};
  // A tool that is missing, fails, hangs or prints no version counts as outdated.
  const Result<semver::Version> version = tessarin::update::installed_cli_version(*installed);
  // The tool is kept only when it reports a version at least the application's. With the
  // application at 1.3.0, a tool at 1.4.0 is kept and one at 1.2.9 is replaced.
  if (version && *version >= app_version) return {};
  // The bundled copy is looked up only when a replacement is needed.
  const fs::path shipped = TRY(bundled_cli(resource_dir));
  TRY(tessarin::update::install_bundled_cli(shipped, *installed, app_version));
  return {};
}

}  // namespace

Result<fs::path> bundled_cli(const fs::path& resource_dir) {
  fs::path shipped = resource_dir / kCliResource;
  std::error_code code;
  const fs::file_status status = fs::status(shipped, code);
  // An error from the status call and a path that is not a regular file give different errors, but
  // both carry the same context.
  if (code) return Error::io(code).context(std::string(kNotLocated));
  if (!fs::is_regular_file(status))
    return Error::other(fmt::format("{} is not a file.", display(shipped)))
        .context(std::string(kNotLocated));
  return shipped;
}

void refresh_installed_cli(const fs::path& resource_dir, const semver::Version& app_version) {
  if (const Result<void> refreshed = refresh(resource_dir, app_version); !refreshed)
    TESSARIN_WARN("Could not refresh the installed CLI.",
                  {"error", diagnostics::error(refreshed.error())});
}

}  // namespace tessarin::desktop::update
