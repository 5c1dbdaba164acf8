/*
 * Two credential stores for tests. The memory store keeps the token in a field guarded by a mutex.
 * The file store reads, writes and removes one file.
 */
#include "support/credential_stores.hpp"

#include "paths.hpp"
#include "text_file.hpp"

namespace tessarin::test {

Result<std::optional<std::string>> MemoryCredentialStore::load() {
  const std::lock_guard lock(mutex_);
  return token_;
}

Result<void> MemoryCredentialStore::save(std::string_view refresh_token) {
  const std::lock_guard lock(mutex_);
  token_ = std::string(refresh_token);
  return {};
}

Result<void> MemoryCredentialStore::clear() {
  const std::lock_guard lock(mutex_);
  token_.reset();
  return {};
}

Result<std::optional<std::string>> FileCredentialStore::load() {
  Result<std::string> token = text_file::read_bytes(path_);
  // A missing file means no token; any other read error is passed on.
  if (!token && token.error().has_io(std::errc::no_such_file_or_directory)) return std::nullopt;
  // TRY hands back the read error, or unwraps the content.
  return std::optional(TRY(std::move(token)));
}

Result<void> FileCredentialStore::save(std::string_view refresh_token) {
  return paths::write_private_file(path_, refresh_token);
}

Result<void> FileCredentialStore::clear() {
  std::error_code error;
  // std::filesystem::remove reports no error for a missing file, so clearing an absent token
  // succeeds.
  std::filesystem::remove(path_, error);
  if (error) return Error::io(error);
  return {};
}

}  // namespace tessarin::test
