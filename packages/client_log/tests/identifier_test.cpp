#include "client_log/identifier.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tessarin::client_log::identifier {
namespace {

bool is_lowercase_hex(const std::string& id) {
  return id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Identifier, IdsAreThirtyTwoHexDigitsAndUniqueAcrossThreads) {
  const std::string first = fresh();
  const std::string second = fresh();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_TRUE(is_lowercase_hex(first)) << first;

  std::set<std::string> ids;
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        std::string id = fresh();
        const std::lock_guard guard(mutex);
        ids.insert(std::move(id));
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ids.size(), 4000u);
}

}  // namespace
}  // namespace tessarin::client_log::identifier
