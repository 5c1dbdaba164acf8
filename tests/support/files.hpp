#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace tessarin::test {

// Writes a `#!/bin/sh` script with `body` at `path` (parents created) and the given mode.
void write_fake_executable(const std::filesystem::path& path, std::string_view body,
                           mode_t mode = 0755);

// Writes `bytes` to `path`, replacing it, with the given mode.
void write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

[[nodiscard]] std::string read_file(const std::filesystem::path& path);
[[nodiscard]] mode_t file_mode(const std::filesystem::path& path);

}  // namespace tessarin::test
