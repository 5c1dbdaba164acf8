/*
 * Checks minisign signatures with libsodium. The public key arrives as base64 of a whole key file,
 * so it is decoded twice: once for the file, then once more for its key line. `verify` parses the
 * ".minisig" text into fixed-size arrays and compares key ids. It then checks the Ed25519
 * signature over the bytes, or over their BLAKE2b-512 hash when tagged prehashed. Last it checks
 * the global signature over the signature followed by the trusted comment. Each entry point starts
 * libsodium first.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "base64.hpp"

namespace tessarin::desktop::update::minisign {
namespace {

// The trusted-comment line's prefix, stripped before the comment is verified and returned.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The size of an Ed25519 signature in libsodium, 64 bytes.
constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;

// The two-byte algorithm tags: Ed25519 over the file itself, or over its BLAKE2b-512 hash.
constexpr std::string_view kLegacy = "Ed";
constexpr std::string_view kPrehashed = "ED";

// The static is initialised once, so `sodium_init` runs on the first call only and its status,
// failure included, is kept for every later call.
Result<void> ensure_sodium() {
  static const int status = sodium_init();
  if (status < 0) return Error::other("The signature library could not start.");
  return {};
}

// Splits on "\n" and drops one trailing "\r" per line: "a\r\nb\n" gives {"a", "b"}, and "a\n\nb"
// keeps the empty middle line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// Prints the bytes in reverse order: bytes 01 02 … 08 read "0807060504030201".
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // minisign shows the id as the little-endian number it is.
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) text += fmt::format("{:02X}", *byte);
  return text;
}

// One parsed ".minisig" file; `prehashed` comes from the algorithm tag.
struct Signature {
  bool prehashed;
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, kSignatureBytes> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, kSignatureBytes> global_signature;
};

// Only the first four lines are read; any further lines are ignored.
Result<Signature> parse_signature(std::string_view file) {
  const std::vector<std::string_view> lines = lines_of(file);
  const auto malformed = [] { return Error::other("The signature is not a minisign signature."); };
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment: ") ||
      !lines[2].starts_with(kTrustedPrefix))
    return malformed();
  const auto signature = base64::decode(lines[1], base64::Alphabet::standard);
  const auto global = base64::decode(lines[3], base64::Alphabet::standard);
  // The signature line must decode to 74 bytes, laid out as a 2-byte tag, an 8-byte key id and the
  // 64-byte signature. The global line must decode to 64 bytes.
  if (!signature || signature->size() != 2 + 8 + kSignatureBytes || !global ||
      global->size() != kSignatureBytes)
    return malformed();
  const std::string_view algorithm(signature->data(), 2);
  if (algorithm != kLegacy && algorithm != kPrehashed)
    return Error::other("The signature uses an algorithm that minisign does not define.");
  // Fields in declaration order; the arrays are filled by the copies below.
  Signature parsed{
      algorithm == kPrehashed, {}, {}, std::string(lines[2].substr(kTrustedPrefix.size())), {}};
  std::copy_n(signature->begin() + 2, 8, parsed.key_id.begin());
  std::copy_n(signature->begin() + 10, kSignatureBytes, parsed.signature.begin());
  std::copy_n(global->begin(), kSignatureBytes, parsed.global_signature.begin());
  return parsed;
}

// libsodium returns 0 only when the signature is valid for this key and message.
bool verifies(const std::array<std::uint8_t, kSignatureBytes>& signature,
              std::span<const std::uint8_t> message, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.key.data()) == 0;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The file must have exactly two lines. Its key line must decode to 42 bytes: the "Ed" tag, an
// 8-byte id and a 32-byte Ed25519 key.
Result<PublicKey> parse_public_key(std::string_view setting) {
  TRY(ensure_sodium());
  const auto malformed = [] {
    return Error::other("The update public key is not the base64 text of a minisign public key.");
  };
  const auto file = base64::decode(setting, base64::Alphabet::standard);
  if (!file) return malformed();
  const std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment: ")) return malformed();
  const auto key = base64::decode(lines[1], base64::Alphabet::standard);
  if (!key || key->size() != 2 + 8 + 32 || !key->starts_with(kLegacy)) return malformed();
  PublicKey parsed{};
  std::copy_n(key->begin() + 2, 8, parsed.key_id.begin());
  std::copy_n(key->begin() + 10, 32, parsed.key.begin());
  return parsed;
}

Result<std::string> verify(const PublicKey& key, std::string_view bytes,
                           std::string_view signature_file) {
  TRY(ensure_sodium());
  Signature signature = TRY(parse_signature(signature_file));
  // Compared before any verification, so a package signed with another key fails with both ids
  // shown rather than as a bad signature.
  if (signature.key_id != key.key_id)
    return Error::other(
        fmt::format("The package was signed with key {}, not with the update key {}.",
                    key_id_text(signature.key_id), key_id_text(key.key_id)));
  // BLAKE2b with the largest output (64 bytes) and no key. When prehashed, this digest replaces
  // the package as the signed message.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> message = as_bytes(bytes);
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    message = digest;
  }
  if (!verifies(signature.signature, message, key))
    return Error::other("The package's signature does not verify.");
  // The global signature covers the 64 signature bytes followed by the comment's bytes. This binds
  // the comment to this one signature.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  const auto comment = as_bytes(signature.trusted_comment);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!verifies(signature.global_signature, signed_comment, key))
    return Error::other("The signature's trusted comment does not verify.");
  return std::move(signature.trusted_comment);
}

}  // namespace tessarin::desktop::update::minisign
