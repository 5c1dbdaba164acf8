#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

// Verifying minisign signatures (Ed25519 over the file, or over its BLAKE2b-512 hash in the
// prehashed form) with libsodium, as the minisign tool makes them.
namespace tessarin::desktop::update::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> key;
};

// The key from the base64 text of a whole minisign public-key file (comment line and key
// line), as the build setting holds it.
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view setting);

// Verifies `signature_file` (the text of a ".minisig" file) over `bytes`: the key ids must
// match, the signature must verify, and so must the global signature over the trusted
// comment. Yields the trusted comment.
[[nodiscard]] Result<std::string> verify(const PublicKey& key, std::string_view bytes,
                                         std::string_view signature_file);

}  // namespace tessarin::desktop::update::minisign
