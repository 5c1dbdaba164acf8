#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tessarin::test {

// Sets (or, with nullopt, unsets) an environment variable and restores it on scope exit.
class EnvGuard {
 public:
  EnvGuard(std::string name, const std::optional<std::string>& value);
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask);
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;
  ~UmaskGuard();

 private:
  mode_t previous_;
};

}  // namespace tessarin::test
