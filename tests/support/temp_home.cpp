/*
 * Makes a unique directory under /tmp, removes it recursively on destruction, and sets HOME to it
 * while a TempHome lives.
 */
#include "support/temp_home.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace tessarin::test {

TempDir::TempDir() {
  std::string pattern = "/tmp/tsr-XXXXXX";
  // mkdtemp rewrites the six X's in place, so pattern then holds the created path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Removal errors are discarded so the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// dir_ is declared before home_, so the directory exists before HOME points at it.
TempHome::TempHome() : home_("HOME", dir_.path().string()) {}

}  // namespace tessarin::test
