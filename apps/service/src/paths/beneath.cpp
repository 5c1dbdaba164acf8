/*
 * Finds and deletes entries under a base directory by walking from open descriptors, never
 * resolving a path string below the base. find opens the base, steps through each intermediate
 * component with step_into, and yields nothing when a component is missing or a link. It returns
 * the last directory's descriptor with the final name, and remove deletes relative to that
 * descriptor. remove_at and remove_directory_at recurse: a name that unlinks is done, and a
 * directory is opened without following links, listed with list_names, emptied, then removed.
 */
#include "paths/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

namespace tessarin::paths::beneath {
namespace fs = std::filesystem;
namespace {

// O_NOFOLLOW is added only in open_directory_at, so find can still open the base through a link.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

UniqueFd open_directory_at(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, kDirectoryFlags | O_NOFOLLOW));
}

bool is_link_at(int parent, const char* name) {
  struct stat info {};
  return ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The next directory on the way; absent when it is missing or a link (nothing of ours lies
// behind it).
Result<std::optional<UniqueFd>> step_into(int parent, const std::string& name) {
  // With O_NOFOLLOW, opening a link fails with ELOOP or ENOTDIR rather than reaching its target.
  UniqueFd next = open_directory_at(parent, name.c_str());
  if (next) return std::optional(std::move(next));
  // Saved before is_link_at's fstatat can overwrite errno.
  const int error = errno;
  if (error == ENOENT) return std::optional<UniqueFd>();
  // A plain file on the way is still an error; only a link counts as absent.
  if ((error == ELOOP || error == ENOTDIR) && is_link_at(parent, name.c_str()))
    return std::optional<UniqueFd>();
  return Error::from_errno(error);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

Result<void> remove_directory_at(int parent, const std::string& name);

// A file or link goes at once; a directory (unlinking it gives EISDIR) is emptied first.
Result<void> remove_at(int parent, const std::string& name) {
  // ENOENT counts as done, so an entry removed by someone else in between is not an error.
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  // Any other failure, such as EACCES, stops the removal and is passed up.
  if (errno != EISDIR) return Error::last_os_error();
  return remove_directory_at(parent, name);
}

Result<void> remove_directory_at(int parent, const std::string& name) {
  const UniqueFd directory = open_directory_at(parent, name.c_str());
  if (!directory) {
    // Replaced by a link or a file since it was seen: that is removed as such.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlinkat(parent, name.c_str(), 0) == 0) return {};
    }
    // Also reached after a failed unlinkat above, whose errno is then the one tested.
    if (errno == ENOENT) return {};
    return Error::last_os_error();
  }
  // Children are removed through this directory's own descriptor; a failure returns at once and
  // leaves the directory partly emptied.
  for (const std::string& child : TRY(list_names(directory)))
    TRY(remove_at(directory.get(), child));
  // AT_REMOVEDIR succeeds only now that the directory is empty.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return Error::last_os_error();
  return {};
}

}  // namespace

Result<std::vector<std::string>> list_names(const UniqueFd& directory) {
  // `fdopendir` owns the descriptor it gets, so it gets a copy of ours.
  UniqueFd copy(::fcntl(directory.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return Error::last_os_error();
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(copy.get()));
  if (!stream) return Error::last_os_error();
  (void)copy.release();
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on error; resetting errno tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return Error::last_os_error();
  return names;
}

Result<std::optional<Entry>> find(const fs::path& base, const fs::path& relative) {
  UniqueFd directory(::open(base.c_str(), kDirectoryFlags));
  if (!directory) {
    if (errno == ENOENT) return std::optional<Entry>();
    return Error::last_os_error();
  }
  std::vector<std::string> names;
  for (const fs::path& component : relative) names.push_back(component.string());
  // An empty `relative` names no entry.
  if (names.empty()) return std::optional<Entry>();
  // Every component but the last must be a directory; the last may be anything, a link included,
  // checked below without following it.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    std::optional<UniqueFd> next = TRY(step_into(directory.get(), names[i]));
    if (!next) return std::optional<Entry>();
    directory = std::move(*next);
  }
  struct stat info {};
  if (::fstatat(directory.get(), names.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<Entry>();
    return Error::last_os_error();
  }
  // The moved descriptor keeps the parent directory open for a later remove.
  return std::optional(Entry{std::move(directory), names.back()});
}

Result<void> remove(const Entry& entry) {
  return remove_at(entry.parent.get(), entry.name);
}

}  // namespace tessarin::paths::beneath
