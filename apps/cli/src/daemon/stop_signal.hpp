#pragma once

#include "error.hpp"
#include "fd.hpp"

namespace tessarin::cli::daemon {

// The daemon's one way to stop, triggered by a "shutdown" request or by SIGTERM, SIGINT or
// SIGHUP. Once triggered, `fd()` stays readable, so that every wait polling it ends. One per
// process: the signal handler writes to the one installed last.
class StopSignal {
 public:
  [[nodiscard]] static Result<StopSignal> install();
  StopSignal(StopSignal&&) = default;
  StopSignal& operator=(StopSignal&&) = delete;
  ~StopSignal();

  [[nodiscard]] int fd() const { return read_.get(); }
  void trigger() const;

 private:
  StopSignal(UniqueFd read, UniqueFd write) : read_(std::move(read)), write_(std::move(write)) {}

  UniqueFd read_;
  UniqueFd write_;
};

}  // namespace tessarin::cli::daemon
