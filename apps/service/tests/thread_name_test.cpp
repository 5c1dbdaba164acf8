/*
 * Checks runtime::thread_name. The main thread reports the name main, and a new std::thread
 * reports none until one is set. set keeps the full name for current, while the kernel's copy,
 * read back with pthread_getname_np, is cut to fifteen bytes.
 */
#include <pthread.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/thread_name.hpp"

namespace tessarin {
namespace {
namespace thread_name = runtime::thread_name;

TEST(ThreadName, TheFirstThreadIsMainAndOthersHaveNoNameUntilGivenOne) {
  EXPECT_EQ(thread_name::current(), "main");
  std::optional<std::string> unnamed = "unset";
  std::thread([&] { unnamed = thread_name::current(); }).join();
  EXPECT_EQ(unnamed, std::nullopt);
}

TEST(ThreadName, KeepsTheWholeNameWhileTheKernelGetsFifteenBytes) {
  std::optional<std::string> ours;
  std::string kernel(64, '\0');
  std::thread([&] {
    thread_name::set("client-log-report");
    ours = thread_name::current();
    pthread_getname_np(pthread_self(), kernel.data(), kernel.size());
  }).join();
  EXPECT_EQ(ours, "client-log-report");
  EXPECT_EQ(kernel.c_str(), std::string("client-log-repo"));
}

}  // namespace
}  // namespace tessarin
