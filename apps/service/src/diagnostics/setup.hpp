#pragma once

#include <cstdint>
#include <filesystem>

#include "error.hpp"

// Logging set-up for each kind of process.
namespace tessarin::diagnostics {

enum class ProcessKind : std::uint8_t {
  Desktop = 0,  // not packaged
  DesktopPackaged = 1,
  Cli = 2,
  Service = 3,
  Mcp = 4,
};

// Sets the client log up (source and log file of the kind), then installs the sinks: the
// client log and, except in a detached daemon, the console on standard error, each behind
// the filter from `TESSARIN_LOG` or the default. Called once, first thing in the process;
// never fails, and a second call changes nothing.
void init(ProcessKind kind);

// The log directory, the state directory's "logs", created with mode 0700.
[[nodiscard]] Result<std::filesystem::path> log_dir();

}  // namespace tessarin::diagnostics
