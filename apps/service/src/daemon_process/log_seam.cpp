/*
 * Finds the daemon's log directory under the state directory and opens log files there as
 * append-only descriptors that are closed on exec.
 */
#include "daemon_process/log_seam.hpp"

#include <fcntl.h>

#include "paths.hpp"

namespace tessarin::daemon_process::log_seam {

Result<std::filesystem::path> log_dir() {
  std::filesystem::path dir = TRY(paths::state_dir()) / "logs";
  TRY(paths::ensure_private_dir(dir));
  return dir;
}

Result<UniqueFd> open_rotated(const std::filesystem::path& path) {
  // The 0600 mode applies only when the file is created; an existing file keeps its permissions.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return Error::last_os_error();
  return fd;
}

void started(pid_t, const std::filesystem::path&) {}

}  // namespace tessarin::daemon_process::log_seam
