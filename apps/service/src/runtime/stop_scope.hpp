#pragma once

#include <stop_token>

// The stop token of the work a thread runs for a caller that may stop waiting for it: deep
// in that work, waits wake and no further step starts once stop is requested. Outside a
// `StopScope` the token is never stopped. Spawned tasks do not inherit it, since what they
// run (a credential transaction, a renewal) is not the caller's to stop.
namespace tessarin::runtime {

[[nodiscard]] std::stop_token current_stop_token();

// Makes `token` the calling thread's current stop token until the scope ends.
class StopScope {
 public:
  explicit StopScope(std::stop_token token);
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;
  ~StopScope();

 private:
  std::stop_token previous_;
};

}  // namespace tessarin::runtime
