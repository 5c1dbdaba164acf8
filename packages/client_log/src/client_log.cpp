#include "client_log.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "client_log/archive.hpp"
#include "client_log/file.hpp"
#include "client_log/panic_capture.hpp"
#include "client_log/record.hpp"
#include "client_log/reporter.hpp"
#include "client_log/system.hpp"
#include "json.hpp"

namespace tessarin::client_log {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kNoReporterVersion = "0.0.0";

// The process-wide state, built once and never torn down: report threads may still use it
// while the process exits.
struct Logger {
  std::string session;
  record::Record startup;
  std::optional<fs::path> log_dir;
  std::optional<file::LogFile> file;
  std::unique_ptr<reporter::Reporter> reporter;
  std::string product;
  std::string version;
  std::string source;
  std::string file_name;
  std::vector<std::string> exports;
};

std::once_flag started;
std::atomic<Logger*> current{nullptr};
thread_local unsigned writing = 0;

class WritingGuard {
 public:
  WritingGuard() { ++writing; }
  WritingGuard(const WritingGuard&) = delete;
  WritingGuard& operator=(const WritingGuard&) = delete;
  ~WritingGuard() { --writing; }
};

bool wants_reporter(std::string_view version, std::string_view endpoint) {
  return !endpoint.empty() && version.substr(0, version.find('+')) != kNoReporterVersion;
}

Logger* start(Options& options) {
  auto logger = std::make_unique<Logger>();
  logger->session = record::id();
  fields::Fields startup = system::startup(options.product, options.version);
  for (auto& [key, value] : options.context) startup[key] = std::move(value);
  if (options.log_dir) logger->file = file::LogFile::open(*options.log_dir / options.file_name);
  logger->startup = record::record(record::kInfo, "app", "Session started.", options.source,
                                   std::move(startup), options.version, logger->session);
  if (wants_reporter(options.version, options.report_endpoint))
    logger->reporter = std::make_unique<reporter::Reporter>(
        options.report_endpoint, options.product, options.log_dir, logger->session);
  logger->log_dir = std::move(options.log_dir);
  logger->product = std::move(options.product);
  logger->version = std::move(options.version);
  logger->source = std::move(options.source);
  logger->file_name = std::move(options.file_name);
  logger->exports = std::move(options.exports);
  return logger.release();
}

void emit(Logger& logger, const record::Record& record) {
  if (logger.file) logger.file->append(record.line);
  if (logger.reporter) logger.reporter->observe(record);
}

// "level" as a client-log level: a whole number from 0 to 4, else info.
std::uint8_t page_level(const std::optional<json::Value>& level) {
  if (!level || !level->is_number_integer()) return record::kInfo;
  const auto value = level->get<std::int64_t>();
  return value >= 0 && value <= record::kDebug ? static_cast<std::uint8_t>(value) : record::kInfo;
}

std::optional<std::string> text_of(const std::optional<json::Value>& value) {
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

}  // namespace

void init(Options options) {
  Logger* built = nullptr;
  std::call_once(started, [&] {
    built = start(options);
    current.store(built, std::memory_order_release);
  });
  if (built == nullptr) return;
  if (built->file) built->file->append(built->startup.line);
  if (built->reporter) built->reporter->observe(built->startup);
  panic_capture::install();
  if (built->reporter) built->reporter->send_pending();
}

void write(std::uint8_t level, std::string_view scope, std::string_view msg,
           std::optional<std::string_view> source_suffix, fields::Fields fields) noexcept {
  Logger* logger = current.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  const WritingGuard guard;
  try {
    const std::string source =
        source_suffix ? fmt::format("{} {}", logger->source, *source_suffix) : logger->source;
    emit(*logger, record::record(level, scope, msg, source, std::move(fields), logger->version,
                                 logger->session));
  } catch (...) {
    // A record that cannot be built (out of memory) is lost, like one that cannot be written.
  }
}

void forward(fields::Fields record) noexcept {
  Logger* logger = current.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  const WritingGuard guard;
  try {
    json::Value map(std::move(record));
    const std::uint8_t level = page_level(json::swap_remove(map, "level"));
    const std::string msg = text_of(json::swap_remove(map, "msg")).value_or("");
    const std::string scope = text_of(json::swap_remove(map, "scope")).value_or("app");
    const std::string source = text_of(json::swap_remove(map, "source")).value_or(logger->source);
    emit(*logger,
         record::record(level, scope, msg, source, std::move(map.get_ref<fields::Fields&>()),
                        logger->version, logger->session));
  } catch (...) {
    // As in `write`.
  }
}

std::string export_file_name() {
  const Logger* logger = current.load(std::memory_order_acquire);
  const bool archive = logger != nullptr && logger->exports.size() >= 2;
  return fmt::format("{}-logs-{}.{}", logger != nullptr ? logger->product : "app",
                     record::file_stamp(std::chrono::system_clock::now()),
                     archive ? "zip" : "jsonl");
}

Result<std::vector<std::string>> export_logs(const fs::path& target) {
  const Logger* logger = current.load(std::memory_order_acquire);
  if (logger == nullptr) return Error(ErrorKind::Io, "The log is not open.");
  if (!logger->log_dir) return Error(ErrorKind::Io, "This platform has no log directory.");
  const std::vector<std::string> exports =
      logger->exports.empty() ? std::vector{logger->file_name} : logger->exports;
  auto names = TRY(archive::write_export(*logger->log_dir, exports,
                                         {logger->file_name, logger->startup.line}, target));
  fields::Fields fields;
  fields["count"] = names.size();
  write(record::kInfo, "app", "Logs exported.", std::nullopt, std::move(fields));
  return names;
}

namespace internal {

void flush_reports() {
  const Logger* logger = current.load(std::memory_order_acquire);
  if (logger != nullptr && logger->reporter) logger->reporter->flush();
}

bool writing_on_this_thread() {
  return writing > 0;
}

}  // namespace internal
}  // namespace tessarin::client_log
