#include <cstdio>

#include "paths.hpp"

// Makes its one argument a private directory, for tests that need another user to do it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: private_dir_helper DIRECTORY\n", stderr);
    return 2;
  }
  const tessarin::Result<void> result = tessarin::paths::ensure_private_dir(argv[1]);
  if (result) return 0;
  std::fprintf(stderr, "%s\n", result.error().chain().c_str());
  return 1;
}
