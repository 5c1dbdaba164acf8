/*
 * PrivateDir owns a freshly made directory under the runtime directory, or under the temporary
 * directory when that is unset or relative. It removes the directory with all its contents when it
 * is destroyed or overwritten by a move.
 */
#include "shell/private_dir.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::desktop::shell {
namespace fs = std::filesystem;

namespace {

fs::path runtime_base() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && fs::path(runtime).is_absolute()) return runtime;
  std::error_code ignored;
  const fs::path temporary = fs::temp_directory_path(ignored);
  return temporary.empty() ? fs::path("/tmp") : temporary;
}

}  // namespace

Result<PrivateDir> PrivateDir::create(std::string_view prefix) {
  const fs::path base = runtime_base();
  // mkdtemp creates the directory with mode 0700.
  std::string pattern = (base / fmt::format("{}-XXXXXX", prefix)).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return Error::last_os_error().context(
        fmt::format("Could not create a private directory in {}.", display(base)));
  return PrivateDir(fs::path(pattern));
}

// Emptying the source's path stops its destructor from removing the directory now owned here.
PrivateDir::PrivateDir(PrivateDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateDir& PrivateDir::operator=(PrivateDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PrivateDir::~PrivateDir() {
  remove();
}

void PrivateDir::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  // Clearing the path makes a second remove, say from the destructor after a move, do nothing.
  path_.clear();
}

}  // namespace tessarin::desktop::shell
