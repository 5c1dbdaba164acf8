/*
 * Implements the two install commands. `install_cli` copies the command-line tool bundled in the
 * resource directory to its installed location, makes sure the daemon runs and reports the path.
 * `install_integrations` reads a strict request record and runs the integration install on a
 * spawned task. It then pushes the resulting response policy to the daemon process and returns the
 * install report. The json_record functions map each type's fields to its JSON keys.
 */
#include "commands/setup_commands.hpp"

#include <memory>
#include <utility>

#include "commands/arguments.hpp"
#include "commands/supplied.hpp"
#include "daemon_process.hpp"
#include "json.hpp"
#include "lib.hpp"
#include "runtime/task.hpp"
#include "service/daemon_controller.hpp"
#include "setup/install.hpp"
#include "shell/shell.hpp"
#include "update.hpp"
#include "update/installed_cli.hpp"

namespace tessarin::desktop::commands {

// Unknown keys refuse the record, as they do for the other two request types.
constexpr auto json_record(json::Tag<IntegrationSelection>) {
  return json::record("IntegrationSelection", json::UnknownKeys::refuse,
                      json::field<&IntegrationSelection::install_mcp>("installMcp"),
                      json::field<&IntegrationSelection::install_skills>("installSkills"));
}

constexpr auto json_record(json::Tag<PolicyRequest>) {
  return json::record("PolicyRequest", json::UnknownKeys::refuse,
                      json::field<&PolicyRequest::read_only>("readOnly"),
                      json::field<&PolicyRequest::network_access>("networkAccess"));
}

constexpr auto json_record(json::Tag<IntegrationRequest>) {
  return json::record("IntegrationRequest", json::UnknownKeys::refuse,
                      json::field<&IntegrationRequest::integrations>("integrations"),
                      json::field<&IntegrationRequest::policy>("policy"));
}

constexpr auto json_record(json::Tag<InstallCliReport>) {
  return json::record("InstallCliReport", json::field<&InstallCliReport::path>("path"));
}

namespace {

namespace fs = std::filesystem;

Result<Json> install_shipped_cli(const fs::path& resource_dir,
                                 service::DaemonController& daemon) {
  const fs::path shipped = TRY(update::bundled_cli(resource_dir));
  // The installer gets the app version alongside the bundled tool, and the path it returns is the
  // one reported.
  fs::path installed = TRY(tessarin::update::install_cli(shipped, lib::app_version()));
  // Replaces a running daemon that the new tool supersedes.
  daemon.ensure_running();
  return json::write(InstallCliReport{std::move(installed)});
}

// The scope is always the user's; every other option comes field by field from the request.
setup::install::InstallOptions install_options(const IntegrationRequest& request) {
  return {.read_only = request.policy.read_only,
          .network_access = request.policy.network_access,
          .scope = setup::layout::Scope::User,
          .mcp = request.integrations.install_mcp,
          .skills = request.integrations.install_skills};
}

Result<Json> install_and_push(const IntegrationRequest& request) {
  // File work on a task of its own, so that even an escaping exception ends as this
  // command's failure.
  Result<setup::install::InstallReport> installed =
      TRY(runtime::spawn([options = install_options(request)] {
            return setup::install::install(options);
          }).wait());
  // The first TRY took a failure of the task itself; this one unwraps the install's own failure.
  const setup::install::InstallReport report = TRY(std::move(installed));
  // The policy is pushed only after a successful install, so a failed install pushes nothing.
  TRY(daemon_process::apply_policy(report.response_policy));
  return setup::install::to_json(report);
}

}  // namespace

Result<Body> install_cli(const Supplied& supplied, const Json&) {
  shell::Shell* shell = TRY(app(supplied));
  std::shared_ptr<service::DaemonController> daemon = TRY(controller(supplied));
  // The resource directory is copied out of the shell at prepare time, so the body needs no shell
  // pointer.
  return Body([resource_dir = shell->paths().resource_dir, daemon = std::move(daemon)] {
    return install_shipped_cli(resource_dir, *daemon);
  });
}

Result<Body> install_integrations(const Supplied&, const Json& arguments) {
  IntegrationRequest request =
      TRY(arguments::record<IntegrationRequest>(arguments, "install_integrations", "request"));
  // The body keeps its own copy of the request.
  return Body([request] { return install_and_push(request); });
}

}  // namespace tessarin::desktop::commands
