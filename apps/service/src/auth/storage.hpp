#pragma once

#include <chrono>
#include <concepts>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "auth/session_records.hpp"
#include "error.hpp"
#include "fd.hpp"

// The session's files in the state directory, shared with the command-line tool: their
// names, format and locking bind both programs.
namespace tessarin::auth::storage {

inline constexpr std::string_view kSessionFileName = "session.toml";
// Held while `session.toml` is read, changed and rewritten.
inline constexpr std::string_view kSessionLockName = "session.lock";
// Held for a whole credential transaction, sign-in or sign-out; always taken before
// `session.lock`, never while holding it.
inline constexpr std::string_view kCredentialsLockName = "credentials.lock";

// The content of `session.toml`. All absent is the empty session, which a missing file is.
struct SessionFile {
  std::optional<session::Profile> user;
  std::optional<std::string> workspace_id;
  std::optional<std::string> sign_in_error;  // WorkOS's detail of the last refused refresh

  bool operator==(const SessionFile&) const = default;
};

struct CredentialsLockTimings {
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(45);
  std::chrono::steady_clock::duration retry_every = std::chrono::milliseconds(25);
};

// Access to the files in `dir`, the state directory; copies refer to the same files.
struct SessionFiles {
  std::filesystem::path dir;

  // Takes no lock: the file is only ever replaced whole.
  [[nodiscard]] Result<SessionFile> read() const;

  // Reads the record, applies `change` and writes the record back whole (even when nothing
  // changed), all under `session.lock`, waiting for it as long as it takes. Gives what
  // `change` returns. `change` must do no input or output of its own.
  template <class Change>
  requires std::invocable<Change&, SessionFile&>
  [[nodiscard]] auto update(Change change) const
      -> Result<std::invoke_result_t<Change&, SessionFile&>>;

  // Writes `record` under `session.lock` whatever the file held, for a change that does not
  // depend on the old content. Gives the failure to read the old content, if there was one.
  [[nodiscard]] Result<std::optional<Error>> replace(const SessionFile& record) const;

  // `credentials.lock`, locked until the returned file is closed. Another process's hold is
  // waited out by retrying without blocking in the kernel, up to the time-out; the calling
  // thread sleeps in between.
  [[nodiscard]] Result<UniqueFd> lock_credentials(const CredentialsLockTimings& timings = {}) const;

 private:
  [[nodiscard]] Result<void> rewrite(const std::function<void(SessionFile&)>& change) const;
};

template <class Change>
requires std::invocable<Change&, SessionFile&>
auto SessionFiles::update(Change change) const
    -> Result<std::invoke_result_t<Change&, SessionFile&>> {
  using Value = std::invoke_result_t<Change&, SessionFile&>;
  if constexpr (std::is_void_v<Value>) {
    return rewrite(std::ref(change));
  } else {
    std::optional<Value> value;
    TRY(rewrite([&](SessionFile& record) { value.emplace(change(record)); }));
    return std::move(*value);
  }
}

}  // namespace tessarin::auth::storage
