#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "client_log/record.hpp"

namespace tessarin::client_log::reporter {

inline constexpr std::size_t kRecentLines = 50;
inline constexpr std::size_t kReportsPerProcess = 10;
inline constexpr std::size_t kReportBytes = 60'000;
inline constexpr std::string_view kThreadName = "client-log-report";

struct Timings {
  std::chrono::milliseconds upload_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds flush_wait = std::chrono::seconds(3);
};

// One upload attempt: the report as the body of a "text/plain" POST. Every outcome ends
// the attempt; there is no retry.
void post(const std::string& url, std::string text, std::chrono::milliseconds timeout);

// Sends the maker's service an excerpt of the log (the recent lines and the record itself)
// for each distinct critical record, at most ten per process. Reports are stored in
// `reports` before they are sent, so that one cut short is sent by the next process.
class Reporter {
 public:
  // Uploads go to "{endpoint}?product={product}". Without a log directory nothing is
  // stored.
  Reporter(std::string_view endpoint, std::string_view product,
           std::optional<std::filesystem::path> log_dir, std::string session, Timings timings = {});

  // Sees every record of the process. In-memory work only, unless the record starts a
  // report; the upload runs on a thread of its own.
  void observe(const record::Record& record);
  // Sends, on one thread, the reports earlier processes left in the report directory.
  void send_pending();
  // Waits for the uploads in flight, at most the flush wait.
  void flush();

  [[nodiscard]] const std::string& url() const { return url_; }

 private:
  struct Inflight;
  struct State {
    std::array<std::string, kRecentLines> recent;  // a ring, oldest at `next` once full
    std::size_t next = 0;
    std::size_t count = 0;
    std::set<std::string> seen;  // fingerprints already reported
  };

  // The excerpt that ends with `line`, taken under the state mutex.
  [[nodiscard]] static std::string excerpt(const State& state, std::string_view line);
  void start_report(std::size_t number, std::string text);

  std::string url_;
  std::string session_;
  std::optional<std::filesystem::path> reports_;
  Timings timings_;
  std::shared_ptr<Inflight> inflight_;
  std::mutex mutex_;
  State state_;
};

}  // namespace tessarin::client_log::reporter
