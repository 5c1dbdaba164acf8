/*
 * Wraps one HTTP exchange with tracing and logging. The current trace becomes the request's id
 * header, and the exchange is timed. A transport failure or an unexpected status is logged as a
 * warning. The result is then returned as it came.
 */
#include "diagnostics/send.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "diagnostics/elapsed.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/span.hpp"
#include "text.hpp"

namespace tessarin::diagnostics {
namespace {

constexpr Module kLogModule{"tessarin::diagnostics", "tessarin::net"};
constexpr std::string_view kRequestIdHeader = "X-Request-Id";

// Any existing X-Request-Id is removed under any ASCII casing before the trace is added, so the
// request carries exactly one such header.
void set_request_id(http::Headers& headers, std::string trace) {
  std::erase_if(headers, [](const auto& header) {
    return equal_ignoring_ascii_case(header.first, kRequestIdHeader);
  });
  headers.emplace_back(kRequestIdHeader, std::move(trace));
}

// A status is expected when it is 2xx or listed in `exempt`: 404 with exempt {404} is not logged,
// while 304 with an empty list is.
bool expected(int status, std::initializer_list<std::uint16_t> exempt) {
  return (status >= 200 && status <= 299) ||
         std::find(exempt.begin(), exempt.end(), status) != exempt.end();
}

}  // namespace

Result<http::Response> send(http::Request request, std::string_view endpoint,
                            std::initializer_list<std::uint16_t> exempt) {
  if (std::optional<std::string> trace = current_trace())
    set_request_id(request.headers, std::move(*trace));
  const auto start = std::chrono::steady_clock::now();
  Result<http::Response> response = http::send(request);
  // The duration is taken right after the exchange, so the time spent logging is not counted.
  const std::uint64_t duration_ms = elapsed_ms(start);
  // A transport failure logs the error and has no status. A reply with an unexpected status logs
  // the status instead, because there is no error object then.
  if (!response)
    TESSARIN_WARN("HTTP request failed.", {"endpoint", endpoint}, {"duration_ms", duration_ms},
                  {"error", error(response.error())});
  else if (!expected(response->status, exempt))
    TESSARIN_WARN("HTTP request failed.", {"endpoint", endpoint}, {"status", response->status},
                  {"duration_ms", duration_ms});
  return response;
}

}  // namespace tessarin::diagnostics
