/*
 * Sets logging up for a process according to its kind. It first configures the client log with a
 * source name, a log file, a context and the log directory. It then builds a dispatch of sinks and
 * installs it. The kind decides the file name and whether a console sink on standard error is
 * added. Failing to get the log directory is reported on standard error rather than stopping
 * start-up.
 */
#include "diagnostics/setup.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "client_log.hpp"
#include "diagnostics/console.hpp"
#include "diagnostics/dispatch.hpp"
#include "diagnostics/json_lines.hpp"
#include "diagnostics/span.hpp"
#include "fd.hpp"
#include "local_api/client.hpp"
#include "paths.hpp"

namespace tessarin::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProduct = "tessarin";
// Set in the daemon that the application starts, which has no console to write to.
constexpr const char* kDetachedVariable = "TESSARIN_DAEMON_DETACHED";

struct KindSettings {
  std::string_view source;
  std::string_view file_name;
};

// Both desktop kinds share the source "main" and desktop.jsonl; a value outside the enum falls
// back to the same pair.
KindSettings settings_of(ProcessKind kind) {
  switch (kind) {
    case ProcessKind::Desktop:
    case ProcessKind::DesktopPackaged: return {"main", "desktop.jsonl"};
    case ProcessKind::Cli: return {"cli", "cli.jsonl"};
    case ProcessKind::Service: return {"service", "daemon.jsonl"};
    case ProcessKind::Mcp: return {"mcp", "mcp.jsonl"};
  }
  return {"main", "desktop.jsonl"};
}

// Only desktop processes get a context, and it holds just `packaged`; every other kind gets an
// empty one.
client_log::fields::Fields context_of(ProcessKind kind) {
  client_log::fields::Fields context;
  if (kind == ProcessKind::Desktop || kind == ProcessKind::DesktopPackaged)
    context["packaged"] = kind == ProcessKind::DesktopPackaged;
  return context;
}

// On failure the error chain is written to standard error and nothing is returned, so init goes on
// with no log directory. A failure to write that message is ignored.
std::optional<fs::path> log_dir_or_report() {
  Result<fs::path> dir = log_dir();
  if (dir) return std::move(*dir);
  (void)write_all(STDERR_FILENO,
                  fmt::format("tessarin cannot keep a log file: {}\n", dir.error().chain()));
  return std::nullopt;
}

// Every kind but the service writes to the console; the service does so only while the detached
// variable is unset.
bool wants_console(ProcessKind kind) {
  return kind != ProcessKind::Service || std::getenv(kDetachedVariable) == nullptr;
}

}  // namespace

void init(ProcessKind kind) {
  const KindSettings settings = settings_of(kind);
  client_log::Options options;
  options.context = context_of(kind);
  options.log_dir = log_dir_or_report();
  options.product = kProduct;
  options.version = build_settings::kBuildVersion;
  options.source = settings.source;
  options.file_name = settings.file_name;
  // The export list names every kind's log file plus the daemon's stderr log, whichever kind this
  // process is.
  options.exports = {"desktop.jsonl", "daemon.jsonl", "mcp.jsonl", "cli.jsonl",
                     "daemon.stderr.log"};
  client_log::init(std::move(options));

  Dispatch dispatch;
  // Each sink is added with its own filter read from the environment.
  dispatch.add(Filter::from_env(), json_lines_sink());
  if (wants_console(kind))
    dispatch.add(Filter::from_env(), console_sink(STDERR_FILENO, console_colours_from_env()));
  // A second set-up finds the sinks installed and leaves them.
  (void)install(std::move(dispatch));
  // Hands `current_trace` to the local API client as its source of traces, after the dispatch is
  // installed.
  local_api::client::set_trace_source(&current_trace);
}

// Fails when the state directory cannot be found or the logs directory cannot be made private; TRY
// passes either error on unchanged.
Result<fs::path> log_dir() {
  const fs::path dir = TRY(paths::state_dir()) / "logs";
  TRY(paths::ensure_private_dir(dir));
  return dir;
}

}  // namespace tessarin::diagnostics
