#include "update/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/log.hpp"
#include "fd.hpp"
#include "paths.hpp"
#include "semver.hpp"
#include "shell/per_user_install.hpp"
#include "text.hpp"
#include "uuid.hpp"

namespace tessarin::desktop::update::installer {
namespace fs = std::filesystem;
namespace {

namespace per_user_install = shell::per_user_install;
using per_user_install::kCurrentLink;
using per_user_install::kVersionsDir;

constexpr diagnostics::Module kLogModule{"tessarin::desktop::update::installer",
                                         "tessarin_desktop_lib::update"};

struct ArchiveDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryDeleter {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDeleter>;
using EntryReader = std::unique_ptr<zip_file_t, EntryDeleter>;

enum class EntryKind { Folder, File };

struct Entry {
  zip_uint64_t index;
  fs::path relative;  // below the version's folder
  EntryKind kind;
  mode_t mode;
};

// Removes the staging folder unless it was moved into place.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Error refused(std::string_view name, std::string_view why) {
  return Error::other(fmt::format("The update package holds {}, {}.", debug_quote(name), why));
}

Result<Archive> open_archive(std::string_view package) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (archive == nullptr) {
    if (source != nullptr) zip_source_free(source);
    Error failure = Error::other(
        fmt::format("The update package is not a ZIP archive: {}.", zip_error_strerror(&error)));
    zip_error_fini(&error);
    return failure;
  }
  return Archive(archive);
}

// The entry's path below `prefix` when every component is a plain name; none for the
// folders that lead to `prefix` itself.
Result<std::optional<fs::path>> relative_path(std::string_view name, std::string_view prefix) {
  if (name.starts_with('/')) return refused(name, "an absolute path");
  std::string_view rest = name;
  if (rest.ends_with('/')) rest.remove_suffix(1);
  for (std::string_view walk = rest; !walk.empty();) {
    const std::size_t end = std::min(walk.find('/'), walk.size());
    const std::string_view component = walk.substr(0, end);
    if (component == "..") return refused(name, "a path that leaves its folder");
    if (component.empty() || component == ".") return refused(name, "a path that is not plain");
    walk.remove_prefix(std::min(end + 1, walk.size()));
  }
  if (prefix.starts_with(name)) return std::nullopt;
  if (!name.starts_with(prefix)) return refused(name, fmt::format("outside {}", prefix));
  return fs::path(rest.substr(prefix.size()));
}

Result<std::optional<Entry>> read_entry(zip_t* archive, zip_uint64_t index,
                                        std::string_view prefix) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) return Error::other("The update package has an entry without a name.");
  const std::string_view name = raw;
  const std::optional<fs::path> relative = TRY(relative_path(name, prefix));
  if (!relative) return std::nullopt;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  zip_file_get_external_attributes(archive, index, 0, &system, &attributes);
  // Only an archive made on a Unix system carries modes and file types.
  const mode_t mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
  switch (mode & S_IFMT) {
    case S_IFLNK: return refused(name, "a link");
    case S_IFDIR: return Entry{index, *relative, EntryKind::Folder, 0755};
    case 0:
    case S_IFREG:
      if (name.ends_with('/')) return Entry{index, *relative, EntryKind::Folder, 0755};
      return Entry{index, *relative, EntryKind::File, (mode & S_IXUSR) != 0 ? 0755u : 0644u};
    default: return refused(name, "neither a file nor a folder");
  }
}

Result<std::vector<Entry>> read_entries(zip_t* archive, std::string_view prefix) {
  std::vector<Entry> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    std::optional<Entry> entry = TRY(read_entry(archive, static_cast<zip_uint64_t>(index), prefix));
    if (entry) entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<void> create_folder(const fs::path& path) {
  std::error_code code;
  fs::create_directories(path, code);
  if (code) return Error::io(code);
  return {};
}

Result<void> copy_out(zip_t* archive, const Entry& entry, int fd) {
  EntryReader reader(zip_fopen_index(archive, entry.index, 0));
  if (!reader) return Error::other(zip_strerror(archive));
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const zip_int64_t read = zip_fread(reader.get(), buffer.data(), buffer.size());
    if (read < 0) return Error::other(zip_file_strerror(reader.get()));
    if (read == 0) return {};
    TRY(write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(read))));
  }
}

Result<void> write_file(zip_t* archive, const Entry& entry, const fs::path& path) {
  TRY(create_folder(path.parent_path()));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Error::last_os_error();
  TRY(copy_out(archive, entry, fd.get()));
  // The mode is set after writing, so it does not depend on the umask.
  if (::fchmod(fd.get(), entry.mode) != 0) return Error::last_os_error();
  return sync_to_device(fd.get());
}

Result<void> unpack(std::string_view package, std::string_view prefix, const fs::path& staging) {
  const Archive archive = TRY(open_archive(package));
  const std::vector<Entry> entries = TRY(read_entries(archive.get(), prefix));
  TRY(create_folder(staging));
  for (const Entry& entry : entries) {
    const fs::path path = staging / entry.relative;
    TRY((entry.kind == EntryKind::Folder ? create_folder(path)
                                         : write_file(archive.get(), entry, path))
            .with_context([&] { return fmt::format("Could not unpack {}.", display(path)); }));
  }
  return {};
}

Result<void> flush(const SyncFolder& sync_folder, const fs::path& dir) {
  return sync_folder(dir).context(
      fmt::format("Could not flush the install folder {}.", display(dir)));
}

// Every folder of the unpacked tree, so that no part of it can be missing after a power loss
// once `current` names it; its files were flushed as they were written.
Result<void> flush_tree(const SyncFolder& sync_folder, const fs::path& top) {
  std::error_code code;
  for (fs::recursive_directory_iterator it(top, code), end; !code && it != end; it.increment(code))
    if (it->is_directory(code) && !it->is_symlink(code)) TRY(flush(sync_folder, it->path()));
  if (code) return Error::io(code);
  return flush(sync_folder, top);
}

// A versions folder made here is an entry of the root, flushed before anything relies on it.
Result<void> create_versions_folder(const fs::path& root, const SyncFolder& sync_folder) {
  const fs::path versions = root / kVersionsDir;
  std::error_code code;
  const bool created = fs::create_directories(versions, code);
  if (code)
    return Error::io(code).context(
        fmt::format("Could not create the versions folder {}.", display(versions)));
  if (created) TRY(flush(sync_folder, root));
  return {};
}

// Held until the install ends; a killed install's lock goes with its process.
Result<UniqueFd> lock_installs(const fs::path& root) {
  const fs::path path = root / kVersionsDir / per_user_install::kInstallLock;
  UniqueFd lock = TRY(paths::open_lock(path));
  TRY(flock_retrying(lock.get(), LOCK_EX).with_context([&] {
    return fmt::format("Could not take the install lock {}.", display(path));
  }));
  return lock;
}

// Clearing up is no part of the install: what cannot go is left for the next one.
void remove_each(const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) {
    std::error_code code;
    fs::remove_all(path, code);
    if (code)
      TESSARIN_WARN("Could not remove an unused part of the desktop install.",
                    {"error", diagnostics::error(Error::io(code).context(
                                  fmt::format("Could not remove {}.", display(path))))});
  }
}

// The version that `current` names, by its folder's name.
std::optional<fs::path> current_version(const fs::path& root) {
  std::error_code code;
  const fs::path target = fs::read_symlink(root / kCurrentLink, code);
  if (code) return std::nullopt;
  return target.filename();
}

// Keeps the version just installed and the one it replaced.
void prune_versions(const fs::path& root, const fs::path& installed,
                    const std::optional<fs::path>& replaced) {
  std::vector<fs::path> old;
  for (fs::path& folder : per_user_install::version_folders(root))
    if (folder.filename() != installed && folder.filename() != replaced)
      old.push_back(std::move(folder));
  remove_each(old);
}

// A version folder left by an earlier attempt is exchanged, never removed first, so that it
// is never missing while `current` may point at it; its old content goes with the staging
// folder.
Result<void> move_into_place(const fs::path& staging, const fs::path& target) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (errno == EEXIST &&
      ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
    return {};
  return Error::last_os_error().context(
      fmt::format("Could not move the new version into {}.", display(target)));
}

// A new link renamed over the old one: `current` names either version, never none.
Result<void> point_current_at(const fs::path& root, const fs::path& version_dir,
                              const SyncFolder& sync_folder) {
  const fs::path link =
      root / fmt::format("{}{}", per_user_install::kNewCurrentPrefix, uuid::v4_hex());
  const fs::path current = root / kCurrentLink;
  const auto failed = [&] {
    return Error::last_os_error().context(
        fmt::format("Could not point {} at the new version.", display(current)));
  };
  if (::symlink(version_dir.c_str(), link.c_str()) != 0) return failed();
  if (::rename(link.c_str(), current.c_str()) != 0) {
    Error failure = failed();
    ::unlink(link.c_str());
    return failure;
  }
  return flush(sync_folder, root);
}

}  // namespace

Result<void> install(const fs::path& root, std::string_view version, std::string_view package,
                     const SyncFolder& sync_folder) {
  // The version names a folder: a semantic version holds no "/" and is never "..".
  TRY(semver::Version::parse(version).with_context([&] {
    return fmt::format("The update's version {} is not a semantic version.", debug_quote(version));
  }));
  TRY(create_versions_folder(root, sync_folder));
  const UniqueFd lock = TRY(lock_installs(root));
  remove_each(per_user_install::leftovers(root));
  const std::optional<fs::path> replaced = current_version(root);

  const fs::path versions = root / kVersionsDir;
  const StagingFolder staging(
      versions / fmt::format("{}{}", per_user_install::kStagingPrefix, uuid::v4_hex()));
  const std::string prefix = fmt::format("{}/{}/", kVersionsDir, version);
  TRY(unpack(package, prefix, staging.path()).context("The update package could not be unpacked."));
  TRY(flush_tree(sync_folder, staging.path()).context("Could not flush the unpacked update."));
  const fs::path relative = fs::path(kVersionsDir) / version;
  TRY(move_into_place(staging.path(), root / relative));
  TRY(flush(sync_folder, versions));
  TRY(point_current_at(root, relative, sync_folder));
  prune_versions(root, version, replaced);
  return {};
}

}  // namespace tessarin::desktop::update::installer
