/*
 * Tests read_all on file descriptors. A file of about 150 kB is read once for each limit, from a
 * fresh descriptor, and exactly its first `limit` bytes are expected back. A descriptor opened on
 * a directory must fail, and the error chain must carry the operating system's is-a-directory
 * error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include "fd.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin {
namespace {

// Longer than one read, so that the limit has to hold across reads.
TEST(ReadAll, ReadsToTheEndOrStopsAtTheLimit) {
  const test::TempDir dir;
  const std::filesystem::path file = dir.path() / "data";
  std::string content;
  // Decimal counters are appended until the text passes 150,000 bytes, so the exact size is
  // whatever the last line reaches; that is why content.size() is used as one limit instead of a
  // constant.
  for (int i = 0; content.size() < 150'000; ++i) content += std::to_string(i) + '\n';
  test::write_file(file, content);
  const std::size_t unlimited = std::numeric_limits<std::size_t>::max();
  for (const std::size_t limit :
       {unlimited, content.size(), std::size_t{70'000}, std::size_t{10}, std::size_t{0}}) {
    // Each limit gets its own descriptor, because a read moves the file offset and a reused
    // descriptor would start at the end. With the unlimited value, substr returns the whole
    // content.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const Result<std::string> read = read_all(fd.get(), limit);
    ASSERT_TRUE(read) << read.error().chain();
    EXPECT_EQ(*read, content.substr(0, limit)) << limit;
  }
}

TEST(ReadAll, ReportsTheOperatingSystemsError) {
  const test::TempDir dir;
  const UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Result<std::string> read = read_all(directory.get());
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().has_io(std::errc::is_a_directory)) << read.error().chain();
}

}  // namespace
}  // namespace tessarin
