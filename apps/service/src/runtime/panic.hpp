#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tessarin::runtime::panic {

// A fatal program fault: a broken invariant (`panic`), an exception that escaped a task or
// one that nothing caught, or a call of std::terminate.
struct PanicInfo {
  // The panic's text; absent for an exception that carries none (not a std::exception).
  std::optional<std::string> message;
  // Where `panic` was called; absent for exceptions and std::terminate.
  std::optional<std::source_location> location;
};

// What stands for the text of an exception that carries none.
inline constexpr std::string_view kUnknownPayload = "exception of unknown type";

// Runs on the faulting thread for every panic. The default prints
// "thread '<name>' panicked at <file>:<line>:" and the message on standard error.
using Hook = std::function<void(const PanicInfo&)>;

// Removes the installed hook and returns it, leaving the default in its place; a hook that
// is set next can then chain to the one it took.
[[nodiscard]] Hook take_hook();
void set_hook(Hook hook);

// Routes std::terminate (an exception that nothing caught, among others) through the hook
// before the terminate handler installed until then. Later calls do nothing.
void install_terminate_handler();

// Ends the process for a broken invariant: runs the hook, then aborts.
[[noreturn]] void panic(std::string_view message,
                        std::source_location location = std::source_location::current());

// For the task runner and the desktop shell, when an exception escapes a task or a callback
// from C code: runs the hook on this thread, which then goes on.
void exception_escaped(std::exception_ptr exception);

// Names that only the routines raising a fault have in a backtrace (ours, the C++
// runtime's throw and terminate): a recorded stack starts after the last such frame.
inline constexpr std::string_view kFaultFrames[] = {
    "tessarin::runtime::panic::", "__cxa_throw",    "__cxa_rethrow",
    "__cxa_call_terminate",       "std::terminate",
};

}  // namespace tessarin::runtime::panic
