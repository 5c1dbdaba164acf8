#pragma once

#include <string>
#include <string_view>

namespace tessarin::client_log::panic_capture {

// Makes every panic of the process write a critical "Panic." record with the trimmed
// backtrace and wait for the problem report (at most 3 s) before the hook that was
// installed until then runs. Installs the terminate handler too. Once per process.
void install();

// The backtrace from the frame after the last fault-raising frame among the first 30
// frames, to the end; the whole backtrace when none of them raises faults. Frame headers
// are the lines "<index>: <routine>".
[[nodiscard]] std::string trim_backtrace(std::string_view backtrace);

}  // namespace tessarin::client_log::panic_capture
