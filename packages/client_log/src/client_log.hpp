#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "client_log/fields.hpp"
#include "client_log/record.hpp"
#include "error.hpp"

// The process's client log: set up once, then every record is appended to the process's
// log file and shown to the problem reporter. Everything is a no-op before set-up.
namespace tessarin::client_log {

struct Options {
  fields::Fields context;  // extra start-up fields, such as `packaged`
  std::optional<std::filesystem::path> log_dir;
  std::string product;
  std::string version;               // "0.14.0+5b724db"; "0.0.0" (any suffix) has no reporter
  std::string source;                // "main", "cli", "service" or "mcp"
  std::string file_name;             // the process's own log, "desktop.jsonl"
  std::vector<std::string> exports;  // the logs an export collects, in order
  // Where problem reports go; empty for none. Tests point it at a local fake server.
  std::string report_endpoint = build_settings::kProblemReportEndpoint;
};

// Sets the client log up, writes the "Session started." record and installs the panic hook.
// Only the first call does anything; later ones drop their options.
void init(Options options);

// Writes one record: the process's source, followed by `source_suffix` after a blank when
// given. Never fails; lines that cannot be written are lost.
void write(std::uint8_t level, std::string_view scope, std::string_view msg,
           std::optional<std::string_view> source_suffix, fields::Fields fields) noexcept;

// Writes a record the dashboard page made: "level", "msg", "scope" and "source" are taken
// out of the map, the rest are its fields.
void forward(fields::Fields record) noexcept;

// The suggested name of a log export: "{product}-logs-{file stamp}.zip", or ".jsonl" when
// the export collects one log.
[[nodiscard]] std::string export_file_name();

// Saves every configured log with its rotations to `target`, as a ZIP archive (one plain
// JSON-lines file when one log is configured); the names of the logs it holds.
[[nodiscard]] Result<std::vector<std::string>> export_logs(const std::filesystem::path& target);

// For the panic capture.
namespace internal {
// Waits for problem reports in flight, at most 3 seconds.
void flush_reports();
// True while this thread is inside `write` or `forward`: a fault there must not log again.
[[nodiscard]] bool writing_on_this_thread();
}  // namespace internal

}  // namespace tessarin::client_log
