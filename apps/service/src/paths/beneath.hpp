#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "fd.hpp"

// Entries of a tree that we own, found and removed without ever following a symbolic link
// below the tree's base directory: a link on the way leads out of the tree, so nothing
// behind it is ours to touch. Every step works on an open directory (`openat` with
// `O_NOFOLLOW`), so a link swapped in half-way is not followed either.
namespace tessarin::paths::beneath {

struct Entry {
  UniqueFd parent;  // the directory that holds the entry
  std::string name;
};

// The entry at `base` joined with `relative`, whose components are plain names. `base`
// itself may be reached through links. Absent when nothing is there or a directory on the
// way is a symbolic link. Failures are the operating system's errors.
[[nodiscard]] Result<std::optional<Entry>> find(const std::filesystem::path& base,
                                                const std::filesystem::path& relative);

// The names in an open directory, without "." and "..".
[[nodiscard]] Result<std::vector<std::string>> list_names(const UniqueFd& directory);

// Deletes the entry: a file or a link as such (a link's target is never touched), a
// directory with everything in it.
[[nodiscard]] Result<void> remove(const Entry& entry);

}  // namespace tessarin::paths::beneath
