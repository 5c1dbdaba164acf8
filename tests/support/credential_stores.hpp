#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/session_records.hpp"
#include "error.hpp"

namespace tessarin::test {

// A credential store for one process.
class MemoryCredentialStore final : public auth::session::CredentialStore {
 public:
  MemoryCredentialStore() = default;
  explicit MemoryCredentialStore(std::string refresh_token) : token_(std::move(refresh_token)) {}

  [[nodiscard]] Result<std::optional<std::string>> load() override;
  [[nodiscard]] Result<void> save(std::string_view refresh_token) override;
  [[nodiscard]] Result<void> clear() override;

 private:
  std::mutex mutex_;
  std::optional<std::string> token_;
};

// A credential store that several processes share, as they share the keyring: the token is
// the whole content of one file, replaced atomically on every save; no file means no token.
class FileCredentialStore final : public auth::session::CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path path) : path_(std::move(path)) {}

  [[nodiscard]] Result<std::optional<std::string>> load() override;
  [[nodiscard]] Result<void> save(std::string_view refresh_token) override;
  [[nodiscard]] Result<void> clear() override;

 private:
  std::filesystem::path path_;
};

}  // namespace tessarin::test
