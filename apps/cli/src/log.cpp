/*
 * Sets up and writes the CLI's own log records. start records the process kind, decides whether
 * records also go to standard error, and initialises the client log with the log directory if it
 * can be made. write sends each record to the client log under the "daemon" or "mcp" scope and,
 * when enabled, prints it to standard error.
 */
#include "log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "client_log.hpp"
#include "paths.hpp"

namespace tessarin::cli::log {
namespace {

// SEAM(logging facility): once the service's logging set-up exists, it replaces this module.

constexpr std::string_view kLogDirName = "logs";

std::atomic<bool> to_console{true};
// Stays daemon until start sets it, so records written before start are scoped "daemon".
std::atomic<Process> process_kind{Process::daemon};

Result<std::filesystem::path> log_dir() {
  const std::filesystem::path dir = TRY(paths::state_dir()) / kLogDirName;
  TRY(paths::ensure_private_dir(dir));
  return dir;
}

// Numbers for client_log, with error as 1 and info as 3; an out-of-range level falls back to info.
std::uint8_t level_number(Level level) {
  switch (level) {
    case Level::error: return 1;
    case Level::warn: return 2;
    case Level::info: return 3;
  }
  return 3;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
  }
  return "";
}

void write_console(Level level, std::string_view message, const json::Value& fields) {
  // Shared by every thread, so whole lines reach standard error without interleaving.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const std::string fields_text = fields.empty() ? "" : " " + json::to_compact(fields);
  fmt::print(stderr, "{} {}{}\n", level_name(level), message, fields_text);
  std::fflush(stderr);
}

}  // namespace

void start(Process process) {
  const bool daemon = process == Process::daemon;
  process_kind = process;
  // A daemon the application started has its standard error captured in its own log file.
  to_console = !(daemon && std::getenv("TESSARIN_DAEMON_DETACHED") != nullptr);

  client_log::Options options;
  if (Result<std::filesystem::path> dir = log_dir()) {
    options.log_dir = std::move(*dir);
  } else {
    // The log goes on without a directory: options.log_dir keeps its default and console output
    // still works.
    fmt::print(stderr, "tessarin cannot keep a log file: {}\n", dir.error().chain());
  }
  options.product = "tessarin";
  options.version = build_settings::kVersion;
  options.source = daemon ? "service" : "mcp";
  options.file_name = daemon ? "daemon.jsonl" : "mcp.jsonl";
  options.exports = {"desktop.jsonl", "daemon.jsonl", "mcp.jsonl", "cli.jsonl",
                     "daemon.stderr.log"};
  client_log::init(std::move(options));
}

void write(Level level, std::string_view message, const json::Value& fields) {
  const std::string_view scope = process_kind == Process::daemon ? "daemon" : "mcp";
  // Only object fields reach the client log; any other value becomes an empty field set.
  client_log::fields::Fields record_fields =
      fields.is_object() ? fields.get_ref<const json::Object&>() : client_log::fields::Fields();
  client_log::write(level_number(level), scope, message, std::nullopt, std::move(record_fields));
  if (to_console) write_console(level, message, fields);
}

}  // namespace tessarin::cli::log
