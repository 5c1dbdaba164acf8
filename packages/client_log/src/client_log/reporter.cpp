/*
 * Watches every log record, keeps the last 50 lines in a ring and, for each new fingerprint up to
 * ten per process, uploads an excerpt ending with that record on a detached thread. `observe`
 * updates the ring and the seen set under `mutex_`, then stores and launches the upload outside
 * the lock. Upload threads are counted in a shared `Inflight` that `flush` waits on. The threads
 * hold their own `shared_ptr` to it, so the counter outlives the `Reporter`. `send_pending`
 * uploads reports that earlier processes left stored.
 */
#include "client_log/reporter.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "client_log/report_files.hpp"
#include "http.hpp"
#include "runtime/thread_name.hpp"

namespace tessarin::client_log::reporter {

namespace {

// Set on the reporter's own threads: what they log never starts another report.
thread_local bool sending = false;

// The flag is thread-local, so records this thread logs while uploading, such as a failed request,
// fail the `!sending` check in `observe` and start no report.
void become_sender() {
  sending = true;
  runtime::thread_name::set(kThreadName);
}

}  // namespace

// Counts upload threads that have begun and not yet ended. `dropped` wakes `flush` when the count
// falls.
struct Reporter::Inflight {
  std::mutex mutex;
  std::condition_variable dropped;
  std::size_t count = 0;

  void begin() {
    std::lock_guard lock(mutex);
    ++count;
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      --count;
    }
    // The notification comes after the lock is released, so a woken waiter does not block straight
    // away on `mutex`.
    dropped.notify_all();
  }
};

void post(const std::string& url, std::string text, std::chrono::milliseconds timeout) {
  // The reply does not matter and a failure is not retried.
  (void)http::send(
      {http::Method::Post, url, {{"content-type", "text/plain"}}, std::move(text), timeout});
}

// The product is appended to the endpoint as given. Reports go in a "reports" subdirectory of the
// log directory.
Reporter::Reporter(std::string_view endpoint, std::string_view product,
                   std::optional<std::filesystem::path> log_dir, std::string session,
                   Timings timings)
    : url_(fmt::format("{}?product={}", endpoint, product)),
      session_(std::move(session)),
      reports_(log_dir ? std::optional(*log_dir / "reports") : std::nullopt),
      timings_(timings),
      inflight_(std::make_shared<Inflight>()) {}

void Reporter::observe(const record::Record& record) {
  std::optional<std::pair<std::size_t, std::string>> report;
  {
    std::lock_guard lock(mutex_);
    const auto& fingerprint = record.fingerprint;
    // A report needs a fingerprint, a thread that is not uploading, room under the cap and a
    // fingerprint not seen before. Once `seen` holds ten fingerprints, no record reports again in
    // this process.
    if (fingerprint && !sending && state_.seen.size() < kReportsPerProcess &&
        !state_.seen.contains(*fingerprint)) {
      state_.seen.insert(*fingerprint);
      // The number is the set's size after the insert, so it runs from 1 to 10 and keeps this
      // process's stored file names distinct. The excerpt is taken before the line enters the
      // ring, so the ring still holds only earlier lines.
      report.emplace(state_.seen.size(), excerpt(state_, record.line));
    }
    // Assigning reuses the slot's buffer: no allocation once the ring has warmed up.
    state_.recent[state_.next].assign(record.line);
    // With 50 slots, `next` wraps from 49 to 0. `count` stops at 50 once the ring is full.
    state_.next = (state_.next + 1) % kRecentLines;
    state_.count = std::min(state_.count + 1, kRecentLines);
  }
  // File writing and thread creation happen outside the lock, so other threads' logging does not
  // wait on them.
  if (report) start_report(report->first, std::move(report->second));
}

std::string Reporter::excerpt(const State& state, std::string_view line) {
  std::vector<std::string_view> lines;
  // With a full ring (`count` 50) and `next` 7, the oldest slot is 7. With `count` 3 and `next` 3,
  // it is 0.
  const std::size_t oldest = (state.next + kRecentLines - state.count) % kRecentLines;
  for (std::size_t i = 0; i < state.count; ++i)
    lines.push_back(state.recent[(oldest + i) % kRecentLines]);
  lines.push_back(line);

  std::size_t total = 0;
  for (std::string_view kept : lines) total += kept.size();
  // The oldest lines go first; the record's own line always stays, even alone too long.
  std::size_t first = 0;
  while (total > kReportBytes && first + 1 < lines.size()) total -= lines[first++].size();

  std::string text;
  text.reserve(total);
  for (std::size_t i = first; i < lines.size(); ++i) text += lines[i];
  return text;
}

// The file is stored before the thread starts, and `begin` runs before it, so `flush` counts the
// upload from the moment it exists.
void Reporter::start_report(std::size_t number, std::string text) {
  std::optional<report_files::StoredReport> stored;
  if (reports_) stored = report_files::store(*reports_, session_, number, text);
  inflight_->begin();
  try {
    // The lambda copies the URL and timeout rather than capturing `this`, so the detached thread
    // does not depend on the `Reporter` staying alive.
    std::thread([url = url_, text = std::move(text), stored = std::move(stored),
                 inflight = inflight_, timeout = timings_.upload_timeout]() mutable {
      become_sender();
      post(url, std::move(text), timeout);
      // The file is discarded once the single attempt ends, whatever its outcome.
      if (stored) report_files::discard(std::move(*stored));
      inflight->end();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: a stored report stays for the next process to send.
    inflight_->end();
  }
}

void Reporter::send_pending() {
  if (!reports_) return;
  std::vector<std::filesystem::path> paths = report_files::leftovers(*reports_);
  if (paths.empty()) return;
  try {
    // This thread is not counted in `Inflight`, so `flush` does not wait for it.
    std::thread([paths = std::move(paths), url = url_, timeout = timings_.upload_timeout] {
      become_sender();
      for (const auto& path : paths)
        if (auto text = report_files::claim(path)) post(url, std::move(*text), timeout);
    }).detach();
  } catch (const std::system_error&) {
    // The leftovers wait for the next process.
  }
}

// Returns once the count is zero or `flush_wait` has passed. The predicate also returns at once
// when nothing is in flight and guards against spurious wake-ups.
void Reporter::flush() {
  std::unique_lock lock(inflight_->mutex);
  inflight_->dropped.wait_for(lock, timings_.flush_wait, [&] { return inflight_->count == 0; });
}

}  // namespace tessarin::client_log::reporter
