/*
 * File helpers for tests: writing bytes with an explicit mode, reading a file whole, reading a
 * path's permission bits, and snapshotting a tree into a map keyed by relative path. Each failure
 * throws runtime_error naming the path.
 */
#include "support/files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tessarin::test {

void write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << bytes;
  }
  // chmod sets the mode explicitly because the mode ofstream creates with is masked by the umask,
  // and a file that already existed keeps its old mode.
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path.string());
}

void write_fake_executable(const std::filesystem::path& path, std::string_view body, mode_t mode) {
  // The shebang line goes first and a line feed is appended after `body`.
  write_file(path, "#!/bin/sh\n" + std::string(body) + "\n", mode);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

mode_t file_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
  // lstat reports a symlink's own mode. The 07777 mask keeps the permission, setuid, setgid and
  // sticky bits and drops the file-type bits.
  return info.st_mode & 07777;
}

std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    // Symlinks are tested first because is_directory follows links, and a link to a directory
    // would otherwise be recorded as "<dir>".
    if (entry.is_symlink())
      entries[relative] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      entries[relative] = "<dir>";
    else
      entries[relative] = read_file(entry.path());
  }
  return entries;
}

}  // namespace tessarin::test
