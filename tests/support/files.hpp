#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tessarin::test {

// Writes a `#!/bin/sh` script with `body` at `path` (parents created) and the given mode.
void write_fake_executable(const std::filesystem::path& path, std::string_view body,
                           mode_t mode = 0755);

// Writes `bytes` to `path`, replacing it, with the given mode.
void write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

[[nodiscard]] std::string read_file(const std::filesystem::path& path);
[[nodiscard]] mode_t file_mode(const std::filesystem::path& path);

// Every entry under `root` by its relative path: a file's bytes, "<dir>" for a directory,
// "-> target" for a symbolic link (never followed). Compares trees before and after a change.
[[nodiscard]] std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root);

}  // namespace tessarin::test
