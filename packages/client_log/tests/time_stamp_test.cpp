/*
 * Tests the UTC timestamp formats. Line stamps take milliseconds since the epoch as a double and
 * cut the fraction, so 1709175600999.9 gives ".999", and a negative time gives the epoch. File
 * stamps use hyphens for colons and drop milliseconds, and also give the epoch for an instant
 * before it.
 */
#include "client_log/time_stamp.hpp"

#include <gtest/gtest.h>

namespace tessarin::client_log::time_stamp {
namespace {

using namespace std::chrono;

TEST(TimeStamp, LineStampsCutToMillisecondsInUtc) {
  const std::pair<double, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-5000, "1970-01-01T00:00:00.000Z"},
      {1709175600999.9, "2024-02-29T03:00:00.999Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {253402300799000, "9999-12-31T23:59:59.000Z"},
  };
  for (const auto& [millis, expected] : cases) EXPECT_EQ(line_stamp(millis), expected) << millis;
}

TEST(TimeStamp, FileStampsHaveNoColonsOrMilliseconds) {
  const system_clock::time_point instant{milliseconds{1709175600999}};
  EXPECT_EQ(file_stamp(instant), "2024-02-29T03-00-00Z");
  // One hour before the epoch comes out as the epoch, not a 1969 stamp.
  EXPECT_EQ(file_stamp(system_clock::time_point{} - hours{1}), "1970-01-01T00-00-00Z");
}

}  // namespace
}  // namespace tessarin::client_log::time_stamp
