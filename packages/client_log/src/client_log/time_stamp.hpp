#pragma once

#include <chrono>
#include <string>

namespace tessarin::client_log::time_stamp {

// A line's time: UTC "YYYY-MM-DDTHH:MM:SS.mmmZ" of milliseconds since the epoch, the
// fraction cut. A time before 1970 gives the epoch.
[[nodiscard]] std::string line_stamp(double millis_since_epoch);

// UTC "YYYY-MM-DDTHH-MM-SSZ", which can stand in a file name. A time before 1970 gives
// the epoch.
[[nodiscard]] std::string file_stamp(std::chrono::system_clock::time_point instant);

}  // namespace tessarin::client_log::time_stamp
