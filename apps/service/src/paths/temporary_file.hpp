#pragma once

#include <filesystem>

#include "error.hpp"
#include "fd.hpp"

// The private-file writer's temporary files, ".tessarin-<32 hexadecimal digits>.tmp" beside
// their target. A writer holds an exclusive lock on its file until the file is renamed or
// removed, and nothing else keeps that lock for longer than a check, so a file of that name
// that can be locked was left behind by a writer that died (killed mid-write, say).
namespace tessarin::paths::temporary_file {

// A new, locked temporary file; removed when dropped unless it was renamed.
class TemporaryFile {
 public:
  // Creates the file in `directory` with mode 0600, never opening one that exists.
  [[nodiscard]] static Result<TemporaryFile> create(const std::filesystem::path& directory);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Open for writing only.
  [[nodiscard]] int fd() const { return fd_.get(); }

  // Renames the file over `target`, holding the lock until the file is no longer a
  // temporary one. The failure is the operating system's error alone.
  [[nodiscard]] Result<void> rename_to(const std::filesystem::path& target);

 private:
  TemporaryFile(std::filesystem::path path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;  // empty once the name is no longer ours
  UniqueFd fd_;
};

// Removes the temporary files in `directory` whose writers are gone; it only ever removes
// regular files of exactly that name, and never follows a link. Best effort: a directory
// that cannot be read is left as it is.
void remove_leftovers(const std::filesystem::path& directory);

}  // namespace tessarin::paths::temporary_file
