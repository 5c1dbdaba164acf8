#pragma once

#include <sys/types.h>

#include <filesystem>

#include "error.hpp"
#include "fd.hpp"

// Stand-ins for the three pieces of the client log that starting the daemon uses, until the
// client log and the logging facility join the service library. Each one is replaced by its
// counterpart there: `log_dir` by `diagnostics::log_dir`, `open_rotated` by
// `client_log::file::open_rotated`, `started` by an info event of target
// `tessarin::daemon_process`.
namespace tessarin::daemon_process::log_seam {

// `logs` in the state directory, created and made private on every call.
[[nodiscard]] Result<std::filesystem::path> log_dir();

// Opens `path` for appending, creating it with mode 0600. Does not rotate it yet.
[[nodiscard]] Result<UniqueFd> open_rotated(const std::filesystem::path& path);

// Records that a daemon was started. Records nothing yet.
void started(pid_t pid, const std::filesystem::path& executable);

}  // namespace tessarin::daemon_process::log_seam
