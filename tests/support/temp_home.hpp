#pragma once

#include <filesystem>

#include "support/env_guard.hpp"

namespace tessarin::test {

// A fresh directory under /tmp, removed with everything in it on scope exit. Kept short
// so that socket paths inside it stay within the 108 bytes a Unix address holds.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A temporary directory that is `HOME` for the guard's lifetime.
class TempHome {
 public:
  TempHome();

  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  EnvGuard home_;
};

}  // namespace tessarin::test
