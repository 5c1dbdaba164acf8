#include "client_log/identifier.hpp"

#include <sodium.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace tessarin::client_log::identifier {
namespace {

std::atomic<std::uint64_t> count{0};

struct Keys {
  std::uint64_t k0;
  std::uint64_t k1;
};

Keys random_keys() {
  // Idempotent and thread-safe; it readies libsodium's random source.
  [[maybe_unused]] static const int ready = sodium_init();
  Keys keys{};
  randombytes_buf(&keys, sizeof keys);
  return keys;
}

// The thread's key pair; every hasher takes it and then moves k0 on by one.
Keys next_keys() {
  thread_local std::optional<Keys> keys;
  if (!keys) keys = random_keys();
  const Keys taken = *keys;
  ++keys->k0;
  return taken;
}

void store_le(unsigned char* out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t load_le(const unsigned char* in) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{in[i]} << (8 * i);
  return value;
}

// SipHash of n (8 bytes) and the 32-bit `part` (4 bytes), little-endian.
std::uint64_t hash(const Keys& keys, std::uint64_t n, std::uint32_t part) {
  unsigned char key[crypto_shorthash_KEYBYTES];
  store_le(key, keys.k0, 8);
  store_le(key + 8, keys.k1, 8);
  unsigned char input[12];
  store_le(input, n, 8);
  store_le(input + 8, part, 4);
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, input, sizeof input, key);
  return load_le(out);
}

}  // namespace

std::string fresh() {
  const std::uint64_t n = count.fetch_add(1, std::memory_order_relaxed);
  const Keys keys = next_keys();
  return fmt::format("{:016x}{:016x}", hash(keys, n, 0), hash(keys, n, 1));
}

}  // namespace tessarin::client_log::identifier
