/*
 * Turns stop requests into bytes on a non-blocking pipe, so a stop can be waited on like any file
 * descriptor. install creates the pipe, points the signal handler at its write end and installs
 * it; trigger writes the same byte; the destructor restores default handling.
 */
#include "daemon/stop_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace tessarin::cli::daemon {
namespace {

constexpr std::array kStopSignals = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> signal_write_fd{-1};

void on_stop_signal(int) {
  // write can change errno, and the code the signal interrupted may be about to read it, so the
  // handler puts it back.
  const int saved_errno = errno;
  const char byte = 1;
  (void)!::write(signal_write_fd.load(), &byte, 1);
  errno = saved_errno;
}

}  // namespace

Result<StopSignal> StopSignal::install() {
  int ends[2];
  // Non-blocking, so a full pipe makes the handler's write fail instead of hanging; a full pipe is
  // already readable anyway.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return Error::last_os_error();
  StopSignal stop{UniqueFd(ends[0]), UniqueFd(ends[1])};
  signal_write_fd.store(stop.write_.get());
  struct sigaction action {};
  action.sa_handler = &on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : kStopSignals)
    if (::sigaction(number, &action, nullptr) != 0) return Error::last_os_error();
  return stop;
}

StopSignal::~StopSignal() {
  if (!write_) return;
  for (const int number : kStopSignals) ::signal(number, SIG_DFL);
  signal_write_fd.store(-1);
}

void StopSignal::trigger() const {
  const char byte = 1;
  (void)!::write(write_.get(), &byte, 1);
}

}  // namespace tessarin::cli::daemon
