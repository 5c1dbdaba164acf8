/*
 * RAII guards for one environment variable and for the process umask: each constructor saves the
 * old value before changing it, and each destructor puts it back.
 */
#include "support/env_guard.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace tessarin::test {
namespace {

void set_or_unset(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace

EnvGuard::EnvGuard(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // No previous value leaves previous_ empty, so the destructor unsets the variable.
  if (const char* current = std::getenv(name_.c_str())) previous_ = current;
  set_or_unset(name_, value);
}

EnvGuard::~EnvGuard() {
  set_or_unset(name_, previous_);
}

// umask returns the old mask, which the destructor restores.
UmaskGuard::UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}

UmaskGuard::~UmaskGuard() {
  ::umask(previous_);
}

}  // namespace tessarin::test
