#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "activity.hpp"

// An activity event as one line of the activity stream.
namespace tessarin::cli::daemon::event_line {

// Appended to a text that was cut to make its line fit.
inline constexpr std::string_view kShortenedMarker = " [shortened]";

// The event's compact JSON, at most `max_bytes` long. An event that would be longer has the
// texts that agents supply (names, thread ids, detail, error) cut on character boundaries to
// one common length, so that short ones stay whole, each cut text marked with
// `kShortenedMarker`; its id stays whole. `max_bytes` must leave room for the rest of the
// event and a marker in each text, as a frame does by far.
[[nodiscard]] std::string write(const activity::ActivityEvent& event, std::size_t max_bytes);

}  // namespace tessarin::cli::daemon::event_line
