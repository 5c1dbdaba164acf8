/*
 * Keeps `session.toml` and its two lock files in the state directory. `read` parses the file into
 * a `SessionFile`, and a missing file gives the empty record. `rewrite` and `replace` hold
 * `session.lock` across their read and their write, and serialize the whole record through
 * `session_text`. `lock_credentials` polls a non-blocking `flock` on `credentials.lock` until it
 * is taken, another error occurs, or the deadline passes.
 */
#include "auth/storage.hpp"

#include <sys/file.h>

#include <thread>

#include <fmt/format.h>

#include "auth/profile_json.hpp"
#include "paths.hpp"
#include "text.hpp"
#include "text_file.hpp"
#include "toml_record.hpp"

namespace tessarin::auth::storage {
namespace fs = std::filesystem;

// The reading side of `session.toml`: any valid TOML, every key optional, other keys ignored.
// Outside the anonymous namespace so that the field table's lookup finds it.
static constexpr auto json_record(json::Tag<SessionFile>) {
  // Maps the record's members to the camelCase keys the file uses; the writing side below must use
  // the same key names.
  return json::record("SessionFile", json::field<&SessionFile::user>("user"),
                      json::field<&SessionFile::workspace_id>("workspaceId"),
                      json::field<&SessionFile::sign_in_error>("signInError"));
}

namespace {

using Clock = std::chrono::steady_clock;

Result<std::string> string_line(std::string_view key, std::string_view value) {
  // The key is written bare and the value goes through `utf8_string_value`. If that fails, the
  // failure passes up before `write_private_file` runs, so a record that cannot be serialized
  // leaves the file as it was.
  return fmt::format("{} = {}\n", key, TRY(toml_record::utf8_string_value(value)));
}

Result<std::string> user_table(const session::Profile& user) {
  std::string table = "[user]\n";
  table += TRY(string_line("id", user.id));
  table += TRY(string_line("email", user.email));
  // A profile without a name writes no `name` line, which reads back as absent.
  if (user.name) table += TRY(string_line("name", *user.name));
  return table;
}

// Root keys first and the `user` table last: a root key after the table header would belong
// to the table. Absent values are left out, so the empty session is an empty document.
Result<std::string> session_text(const SessionFile& record) {
  std::string text;
  if (record.workspace_id) text += TRY(string_line("workspaceId", *record.workspace_id));
  if (record.sign_in_error) text += TRY(string_line("signInError", *record.sign_in_error));
  if (!record.user) return text;
  // The blank line between the root keys and the table is written only when there are root keys.
  if (!text.empty()) text += '\n';
  return text + TRY(user_table(*record.user));
}

// `session.lock`, held until the returned file is closed; waits as long as it takes.
Result<UniqueFd> lock_session(const fs::path& dir) {
  UniqueFd lock = TRY(paths::open_lock(dir / kSessionLockName));
  TRY(flock_retrying(lock.get(), LOCK_EX).context("Failed to lock tessarin session metadata."));
  return lock;
}

Result<void> write_record(const fs::path& dir, const SessionFile& record) {
  const std::string text =
      TRY(session_text(record).context("Failed to serialize tessarin session metadata."));
  return paths::write_private_file(dir / kSessionFileName, text);
}

Error credentials_timeout(Clock::duration timeout, const fs::path& path) {
  return Error(ErrorKind::Timeout,
               fmt::format("Timed out after {} seconds waiting for another tessarin process to "
                           "finish its sign-in transaction at {}.",
                           std::chrono::duration<double>(timeout).count(), display(path)));
}

}  // namespace

Result<SessionFile> SessionFiles::read() const {
  const fs::path path = dir / kSessionFileName;
  Result<std::string> text = text_file::read(path);
  // Only a missing file counts as the empty session; any other read failure passes up with the
  // file's path as context.
  if (!text && text.error().has_io(std::errc::no_such_file_or_directory)) return SessionFile{};
  const std::string contents = TRY(std::move(text).with_context(
      [&] { return fmt::format("Failed to read tessarin session file {}.", display(path)); }));
  return toml_record::read<SessionFile>(contents).with_context(
      [&] { return fmt::format("Failed to parse tessarin session file {}.", display(path)); });
}

Result<void> SessionFiles::rewrite(const std::function<void(SessionFile&)>& change) const {
  // The lock lives in `lock` until return, so a writer that also takes `session.lock` cannot write
  // between this read and the write below and have its change lost.
  const UniqueFd lock = TRY(lock_session(dir));
  SessionFile record = TRY(read());
  change(record);
  return write_record(dir, record);
}

Result<std::optional<Error>> SessionFiles::replace(const SessionFile& record) const {
  const UniqueFd lock = TRY(lock_session(dir));
  // A failed read does not stop the write, because the new record ignores the old one; the failure
  // is handed back as a value, not returned as an error.
  Result<SessionFile> old = read();
  TRY(write_record(dir, record));
  if (old) return std::nullopt;
  return std::optional(std::move(old.error()));
}

Result<UniqueFd> SessionFiles::lock_credentials(const CredentialsLockTimings& timings) const {
  const fs::path path = dir / kCredentialsLockName;
  UniqueFd lock = TRY(paths::open_lock(path));
  // The deadline starts after the lock file is open, so opening it does not count against the
  // time-out.
  const Clock::time_point deadline = Clock::now() + timings.timeout;
  while (true) {
    Result<void> taken = flock_retrying(lock.get(), LOCK_EX | LOCK_NB);
    if (taken) return lock;
    // Only the would-block error means another process holds the lock; any other failure ends the
    // wait at once.
    if (!taken.error().has_io(std::errc::operation_would_block))
      return std::move(taken.error())
          .context(fmt::format("Failed to lock tessarin credentials at {}.", display(path)));
    // The deadline is checked after each failed try, so even a zero time-out makes one attempt.
    // With the default 45 seconds and 25 milliseconds, that is roughly 1800 tries.
    if (Clock::now() >= deadline) return credentials_timeout(timings.timeout, path);
    std::this_thread::sleep_for(timings.retry_every);
  }
}

}  // namespace tessarin::auth::storage
