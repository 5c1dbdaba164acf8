#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/session_records.hpp"
#include "error.hpp"

namespace tessarin::auth::system_store {

// The item's `account` attribute; its `service` is the build's bundle identifier.
inline constexpr char kAccount[] = "workos-refresh-token";

// The refresh token as one item of the user's default Secret Service collection (GNOME
// Keyring, KWallet, ...), addressed by its attributes `service` and `account` alone: the
// command-line tool reads and writes the same item. The store keeps no state of its own.
//
// Every operation is a blocking D-Bus round trip and may wait for the user to unlock the
// keyring, so never call it on the GTK main thread: run it on a thread of its own.
class SystemCredentialStore final : public session::CredentialStore {
 public:
  // Absent also when the stored secret is empty or white space only.
  [[nodiscard]] Result<std::optional<std::string>> load() override;
  [[nodiscard]] Result<void> save(std::string_view refresh_token) override;
  [[nodiscard]] Result<void> clear() override;
};

}  // namespace tessarin::auth::system_store
