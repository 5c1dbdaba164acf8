/*
 * Keeps the whole thread name in a thread-local and hands the kernel a copy cut to its limit;
 * lookups fall back to "main" on the first thread.
 */
#include "runtime/thread_name.hpp"

#include <pthread.h>
#include <unistd.h>

namespace tessarin::runtime::thread_name {
namespace {

constexpr std::size_t kKernelNameBytes = 15;

thread_local std::optional<std::string> name;

}  // namespace

void set(std::string_view given) {
  name = std::string(given);
  // substr clamps, so a name of 15 bytes or fewer reaches the kernel whole.
  const std::string kernel_name(given.substr(0, kKernelNameBytes));
  pthread_setname_np(pthread_self(), kernel_name.c_str());
}

std::optional<std::string> current() {
  if (name) return name;
  // Only the process's first thread has a thread id equal to the process id.
  if (::gettid() == ::getpid()) return "main";
  return std::nullopt;
}

}  // namespace tessarin::runtime::thread_name
