#pragma once

#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace tessarin::desktop::shell {

// A fresh directory only the user can enter, in `XDG_RUNTIME_DIR` (or the temporary
// directory where that is unset), removed with its contents when dropped.
class PrivateDir {
 public:
  [[nodiscard]] static Result<PrivateDir> create(std::string_view prefix);

  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&& other) noexcept;
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  ~PrivateDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();

  std::filesystem::path path_;
};

}  // namespace tessarin::desktop::shell
