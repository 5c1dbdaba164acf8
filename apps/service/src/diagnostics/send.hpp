#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "error.hpp"
#include "http.hpp"

namespace tessarin::diagnostics {

// Sends `request` once, with the current trace as its `X-Request-Id` header, and times it.
// A failed exchange, or a status outside 200–299 that is not in `exempt` (the statuses the
// caller expects and handles itself), is logged as the warning "HTTP request failed." on
// `tessarin::net` with `endpoint`, a short label of the call that never holds an address.
// The outcome comes back unchanged; nothing is retried.
[[nodiscard]] Result<http::Response> send(http::Request request, std::string_view endpoint,
                                          std::initializer_list<std::uint16_t> exempt = {});

}  // namespace tessarin::diagnostics
