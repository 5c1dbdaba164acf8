#include "client_log/panic_capture.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>

#include <fmt/format.h>
#include <boost/stacktrace.hpp>

#include "client_log.hpp"
#include "client_log/record.hpp"
#include "runtime/panic.hpp"
#include "runtime/thread_name.hpp"

namespace tessarin::client_log::panic_capture {
namespace {

constexpr std::size_t kFramesSearched = 30;

// "   3: routine" and, when known, "             at file:line" beneath it.
std::string render(const boost::stacktrace::stacktrace& trace) {
  std::string text;
  for (std::size_t index = 0; index < trace.size(); ++index) {
    // Each address is where a call returns to, which after a call that never returns can lie
    // in the next routine; the byte before it still belongs to the call.
    const boost::stacktrace::frame frame(static_cast<const char*>(trace[index].address()) - 1);
    std::string name = frame.name();
    if (name.empty()) name = fmt::format("{}", fmt::ptr(trace[index].address()));
    text += fmt::format("{:>4}: {}\n", index, name);
    const std::string file = frame.source_file();
    if (!file.empty()) text += fmt::format("             at {}:{}\n", file, frame.source_line());
  }
  return text;
}

// The routine a frame header names, or nothing for another line.
std::optional<std::string_view> frame_routine(std::string_view line) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  const auto digits =
      std::find_if(line.begin(), line.end(), [](char c) { return c < '0' || c > '9'; });
  const std::size_t digit_count = static_cast<std::size_t>(digits - line.begin());
  if (digit_count == 0 || !line.substr(digit_count).starts_with(": ")) return std::nullopt;
  return line.substr(digit_count + 2);
}

bool raises_faults(std::string_view routine) {
  return std::any_of(std::begin(runtime::panic::kFaultFrames),
                     std::end(runtime::panic::kFaultFrames),
                     [&](std::string_view marker) { return routine.find(marker) != routine.npos; });
}

void record_panic(const runtime::panic::PanicInfo& info) {
  const std::string stack = trim_backtrace(render(boost::stacktrace::stacktrace()));
  fields::Fields error;
  error["name"] = "Panic";
  error["message"] = info.message.value_or(std::string(runtime::panic::kUnknownPayload));
  error["stack"] = stack;
  fields::Fields fields;
  if (auto thread = runtime::thread_name::current()) fields["thread"] = std::move(*thread);
  fields["error"] = std::move(error);

  std::optional<std::string> location;
  if (info.location)
    location = fmt::format("{}:{}", info.location->file_name(), info.location->line());
  write(record::kCritical, "app", "Panic.", location, std::move(fields));
  internal::flush_reports();
}

}  // namespace

std::string trim_backtrace(std::string_view backtrace) {
  std::optional<std::size_t> start;
  std::size_t headers = 0;
  bool after_fault_frame = false;
  for (std::size_t offset = 0; offset < backtrace.size();) {
    const std::size_t end = std::min(backtrace.find('\n', offset), backtrace.size());
    if (const auto routine = frame_routine(backtrace.substr(offset, end - offset))) {
      if (++headers > kFramesSearched) break;
      if (after_fault_frame) start = offset;
      after_fault_frame = raises_faults(*routine);
    }
    offset = end + 1;
  }
  return std::string(backtrace.substr(start.value_or(0)));
}

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    runtime::panic::Hook previous = runtime::panic::take_hook();
    runtime::panic::set_hook([previous](const runtime::panic::PanicInfo& info) {
      // A fault inside the client log itself is not logged again: the thread may hold the
      // log file's lock, and the record could fault the same way.
      if (!internal::writing_on_this_thread()) record_panic(info);
      previous(info);
    });
    runtime::panic::install_terminate_handler();
  });
}

}  // namespace tessarin::client_log::panic_capture
