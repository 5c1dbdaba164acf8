#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

// The session's records that its persistent half needs too: `session.hpp` builds on the
// session files, which in turn hold a `Profile`, so these stand apart.
namespace tessarin::auth::session {

// The signed-in user, as `session.toml` keeps it.
struct Profile {
  std::string id;  // the WorkOS user id
  std::string email;
  std::optional<std::string> name;  // first and last name

  bool operator==(const Profile&) const = default;
};

// Where the WorkOS refresh token is kept. One store is shared by every thread behind a
// shared pointer, so implementations are thread-safe; the command-line tool reads and writes
// the same token, so a stored token may change between two calls.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Absent when no token is stored.
  [[nodiscard]] virtual Result<std::optional<std::string>> load() = 0;
  // Replaces any stored token.
  [[nodiscard]] virtual Result<void> save(std::string_view refresh_token) = 0;
  // Removing a token that is not there succeeds.
  [[nodiscard]] virtual Result<void> clear() = 0;
};

}  // namespace tessarin::auth::session
