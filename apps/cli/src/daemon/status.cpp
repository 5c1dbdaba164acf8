#include "daemon/status.hpp"

#include <cstdlib>
#include <filesystem>

#include "auth/session.hpp"
#include "auth/storage.hpp"
#include "paths.hpp"
#include "runtime/executable.hpp"

namespace tessarin::cli::daemon::status {
namespace {
namespace session = auth::session;
using auth::storage::SessionFile;

Result<SessionFile> read_session() {
  return auth::storage::SessionFiles{TRY(paths::state_dir())}.read();
}

// Empty when neither `TESSARIN_WORKSPACE` nor the file names one.
std::string served_workspace(const SessionFile& session) {
  return session::selected_workspace(session, session::workspace_override()).value_or("");
}

// Without `config.toml` the default policy is in force, and the status says so.
Result<policy::ResponsePolicy> configured_policy() {
  return policy::ResponsePolicy::read_or_default(TRY(paths::default_config_path()));
}

// The agent runtimes as the executable search finds them on this machine.
Result<runtime::RuntimeAvailability> runtimes() {
  const std::filesystem::path home = TRY(paths::home_dir());
  const char* path_variable = std::getenv("PATH");
  const std::optional<std::string> path_value =
      path_variable != nullptr ? std::optional<std::string>(path_variable) : std::nullopt;
  const auto found = [&](std::string_view name) {
    return runtime::executable::find_executable(name, home, path_value, true).has_value();
  };
  return runtime::RuntimeAvailability{
      .codex = found("codex"), .claude = found("claude"), .quenrivel = false, .errors = {}};
}

}  // namespace

Result<std::string> workspace_id() {
  return TRY(session::Session::selected_workspace_id()).value_or("");
}

Result<tessarin::daemon::DaemonStatus> current(const std::optional<policy::ResponsePolicy>& applied,
                                               std::vector<convex::PingView> failed_pings) {
  const SessionFile session = TRY(read_session());
  tessarin::daemon::DaemonStatus status;
  status.workspace_id = served_workspace(session);
  status.effective_policy = applied ? *applied : TRY(configured_policy());
  // What counts as a saved sign-in here is the application's record of it; the daemon keeps
  // no credentials of its own.
  status.sign_in_required = !session.user || session.sign_in_error.has_value();
  status.runtimes = TRY(runtimes());
  status.failed_pings = std::move(failed_pings);
  return status;
}

}  // namespace tessarin::cli::daemon::status
