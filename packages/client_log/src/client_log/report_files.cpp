/*
 * Keeps each report as a file from before its upload starts until after it ends, so a report whose
 * process died in between is found and sent by a later process. `store` writes a private `.tmp`
 * file under an exclusive `flock`, renames it to `.jsonl` and keeps the descriptor open, so the
 * lock stays held through the upload. `discard` ends that life. `leftovers` lists candidates in
 * the directory, and `claim` takes one only when no process holds its lock, and only the process
 * whose `unlink` succeeds gets its text.
 */
#include "client_log/report_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "client_log/file.hpp"

namespace tessarin::client_log::report_files {
namespace {
namespace fs = std::filesystem;

// Owner read and write only: reports hold log lines.
constexpr mode_t kFileMode = 0600;

}  // namespace

std::optional<StoredReport> store(const fs::path& dir, std::string_view session, std::size_t number,
                                  std::string_view text) {
  if (!file::create_private_dirs(dir)) return std::nullopt;
  // For session "s1" and number 3 this is "s1-3.tmp". `O_EXCL` makes `store` fail rather than
  // reuse a file that already has this name.
  const fs::path temporary = dir / fmt::format("{}-{}.tmp", session, number);
  UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
  if (!file) return std::nullopt;
  fs::path stored = temporary;
  // "s1-3.tmp" becomes "s1-3.jsonl" in the same directory.
  stored.replace_extension("jsonl");
  // The lock is taken before any byte is written, and `rename` keeps the inode. A claimer that
  // opens either name meanwhile gets `operation_would_block` and skips the file.
  if (!flock_retrying(file.get(), LOCK_EX).has_value() ||
      !write_all(file.get(), text).has_value() ||
      ::rename(temporary.c_str(), stored.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return std::nullopt;
  }
  // Moving the descriptor into the result keeps the lock held until the caller drops the report.
  return StoredReport{std::move(stored), std::move(file)};
}

// The file is unlinked while the descriptor, and so the lock, is still held. The descriptor closes
// only when `report` is destroyed on return, so a claimer never finds the file unlocked.
void discard(StoredReport report) {
  ::unlink(report.path.c_str());
}

std::vector<fs::path> leftovers(const fs::path& dir) {
  std::vector<fs::path> paths;
  std::error_code error;
  // An error from opening or stepping the listing ends the loop. Paths found before it are still
  // returned.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const fs::path extension = it->path().extension();
    // `.tmp` files are listed too, so that a half-written report from a process that died before
    // its rename is cleared by `claim`.
    if (extension == ".jsonl" || extension == ".tmp") paths.push_back(it->path());
  }
  return paths;
}

std::optional<std::string> claim(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  // A sender holds its report's lock until it is done with it. Other locking errors do not
  // keep a leftover from being cleared.
  const Result<void> locked = flock_retrying(file.get(), LOCK_EX | LOCK_NB);
  // Only a held lock stops the claim. After any other lock error the file is still read and
  // removed.
  if (!locked && locked.error().has_io(std::errc::operation_would_block)) return std::nullopt;
  Result<std::string> text = read_all(file.get());
  // Only the one who removes the file sends it: a report is never sent twice.
  if (::unlink(path.c_str()) != 0) return std::nullopt;
  // These checks come after the `unlink`. A `.tmp`, empty or unreadable file is cleared but never
  // sent.
  if (path.extension() != ".jsonl" || !text || text->empty()) return std::nullopt;
  return std::move(*text);
}

}  // namespace tessarin::client_log::report_files
