/*
 * Turns millisecond times into UTC timestamps: `civil` splits a duration since the epoch into
 * calendar and clock fields using the chrono calendar types, and the two formatters lay the fields
 * out with compile-time `fmt` patterns. Negative times are clamped to the epoch before splitting.
 */
#include "client_log/time_stamp.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/compile.h>

namespace tessarin::client_log::time_stamp {
namespace {

using std::chrono::milliseconds;

struct Civil {
  int year;
  unsigned month;
  unsigned day;
  long hours;
  long minutes;
  long long seconds;
  long long millis;
};

Civil civil(milliseconds since_epoch) {
  using namespace std::chrono;
  // The clamp keeps a pre-1970 time from producing a negative date. Any such time gives
  // 1970-01-01T00:00:00.
  const sys_time<milliseconds> instant{std::max(since_epoch, milliseconds::zero())};
  const sys_days day = floor<days>(instant);
  const year_month_day date{day};
  // Measured from midnight of the same day. Because the duration is in milliseconds, `subseconds`
  // is 0–999.
  const hh_mm_ss time{instant - day};
  return {int(date.year()),         unsigned(date.month()), unsigned(date.day()),
          time.hours().count(),     time.minutes().count(), time.seconds().count(),
          time.subseconds().count()};
}

}  // namespace

std::string line_stamp(double millis_since_epoch) {
  // The flooring cuts the fraction: 1.9 becomes 1, giving "1970-01-01T00:00:00.001Z".
  const auto millis = static_cast<std::int64_t>(std::floor(millis_since_epoch));
  const Civil c = civil(milliseconds{millis});
  return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z"), c.year, c.month,
                     c.day, c.hours, c.minutes, c.seconds, c.millis);
}

std::string file_stamp(std::chrono::system_clock::time_point instant) {
  // Hyphens replace the colons, and milliseconds are computed but not printed.
  const Civil c = civil(std::chrono::floor<milliseconds>(instant.time_since_epoch()));
  return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}Z"), c.year, c.month, c.day,
                     c.hours, c.minutes, c.seconds);
}

}  // namespace tessarin::client_log::time_stamp
