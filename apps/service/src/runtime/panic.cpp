/*
 * Routes every fatal fault through one replaceable hook. `panic`, `exception_escaped` and the
 * terminate handler each build a `PanicInfo` and call `run_hook`, which copies the installed hook
 * under `hook_mutex` and runs it, or runs the default writer to standard error when none is set. A
 * thread-local flag catches a panic raised while the hook runs and aborts at once. `panic` and the
 * terminate handler abort afterwards; `exception_escaped` returns.
 */
#include "runtime/panic.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "runtime/thread_name.hpp"

namespace tessarin::runtime::panic {
namespace {

constexpr std::string_view kNoActiveException =
    "std::terminate was called without an active exception";

std::mutex hook_mutex;
Hook installed_hook;  // empty: the default
std::terminate_handler previous_terminate = nullptr;
thread_local bool panicking = false;

// Uses raw `write` rather than a stream and loops over partial writes; an error or a zero-byte
// write drops the rest of the text.
void write_to_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void default_hook(const PanicInfo& info) {
  const std::string thread = thread_name::current().value_or("<unnamed>");
  const std::string where =
      info.location ? fmt::format(" at {}:{}", info.location->file_name(), info.location->line())
                    : std::string();
  write_to_stderr(fmt::format("thread '{}' panicked{}:\n{}\n", thread, where,
                              info.message.value_or(std::string(kUnknownPayload))));
}

// A panic inside a hook (a fault in the logger, say) must not run the hooks again: that
// could recurse or wait for a lock this thread already holds.
void run_hook(const PanicInfo& info) {
  if (panicking) {
    write_to_stderr("thread panicked while processing a panic; aborting\n");
    std::abort();
  }
  panicking = true;
  Hook hook;
  {
    std::lock_guard lock(hook_mutex);
    // The hook is copied so that the lock is released before it runs; a hook that called
    // `set_hook` or `take_hook` while the lock was held would deadlock on this mutex.
    hook = installed_hook;
  }
  try {
    if (hook)
      hook(info);
    else
      default_hook(info);
  } catch (...) {
    // A hook that throws has done what it could; the fault is already being handled.
  }
  panicking = false;
}

std::optional<std::string> exception_text(std::exception_ptr exception) {
  if (!exception) return std::nullopt;
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return std::nullopt;
  }
}

[[noreturn]] void on_terminate() {
  const std::exception_ptr exception = std::current_exception();
  // With no active exception the message is the fixed text. With an exception that is not a
  // std::exception, `exception_text` gives no message, and the default hook then prints
  // `kUnknownPayload`.
  run_hook(PanicInfo{exception ? exception_text(exception) : std::string(kNoActiveException),
                     std::nullopt});
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

Hook take_hook() {
  std::lock_guard lock(hook_mutex);
  Hook taken = installed_hook ? std::move(installed_hook) : Hook(default_hook);
  installed_hook = nullptr;
  return taken;
}

void set_hook(Hook hook) {
  std::lock_guard lock(hook_mutex);
  installed_hook = std::move(hook);
}

void install_terminate_handler() {
  static std::once_flag once;
  std::call_once(once, [] { previous_terminate = std::set_terminate(on_terminate); });
}

void panic(std::string_view message, std::source_location location) {
  run_hook(PanicInfo{std::string(message), location});
  std::abort();
}

void exception_escaped(std::exception_ptr exception) {
  run_hook(PanicInfo{exception_text(exception), std::nullopt});
}

}  // namespace tessarin::runtime::panic
