#pragma once

#include <chrono>
#include <initializer_list>
#include <cstddef>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace tessarin::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post };

struct Request {
  Method method = Method::Get;
  std::string url;  // http or https; other schemes are refused
  Headers headers;
  std::string body;  // sent with POST
  // For the whole exchange, from resolving the host to the last byte of the reply.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

// Bounds on one exchange beyond its time-out, for large downloads.
struct Transfer {
  // A longer reply body fails the exchange: the reply is held in memory.
  std::size_t max_body_bytes = std::numeric_limits<std::size_t>::max();
  // Cuts the exchange short once stop is requested.
  std::stop_token stop;
};

struct Response {
  int status = 0;
  Headers headers;  // of the final reply, names as the server wrote them
  std::string body;

  // The first value of the header, its name compared without regard to case.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// Sends one request and reads the whole reply, blocking the calling thread; any thread may
// call it at any time. Every status is a response; only a failed exchange is an error, an
// `Http` link over the operating system's error when there was one. Redirects are not
// followed.
[[nodiscard]] Result<Response> send(const Request& request, const Transfer& transfer = {});

using FormField = std::pair<std::string_view, std::string_view>;

// An application/x-www-form-urlencoded body holding the fields in the given order.
[[nodiscard]] std::string form_body(std::initializer_list<FormField> fields);

// A status as messages show it: its number and its reason phrase, "503 Service Unavailable",
// or "<unknown status code>" after a number that has none.
[[nodiscard]] std::string status_text(int status);

}  // namespace tessarin::http
