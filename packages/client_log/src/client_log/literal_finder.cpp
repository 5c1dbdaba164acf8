/*
 * Finds the first place in a text where one of several short literals begins, optionally ignoring
 * ASCII case. The constructor copies each literal's first two filtered bytes into every lane of a
 * 16-lane vector. `find` walks the text in 16-byte blocks, and `candidates_in_block` compares each
 * block, and the same block shifted by one byte, against those vectors. `lanes_set` turns the
 * result into one bit per position, and `begins_at` checks the whole literal at each candidate,
 * lowest position first.
 */
#include "client_log/literal_finder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessarin::client_log::literal_finder {
namespace {

constexpr std::size_t kBlock = 16;
// OR-ing 0x20 maps both cases of an ASCII letter to its lowercase form; other bytes may
// collide, which only lets a few more positions through to the exact comparison.
constexpr std::uint8_t kCaseBit = 0x20;

std::uint8_t ascii_lower(char c) {
  const auto byte = static_cast<std::uint8_t>(c);
  // Only A–Z is lowered here, so the exact check stays exact even though the block filter's OR can
  // let other bytes through.
  return byte >= 'A' && byte <= 'Z' ? byte | kCaseBit : byte;
}

}  // namespace

unsigned LiteralFinder::lanes_set(Mask hits) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hits)));
#else
  unsigned lanes = 0;
  for (std::size_t lane = 0; lane < kBlock; ++lane) lanes |= unsigned(hits[lane] != 0) << lane;
  return lanes;
#endif
}

std::uint8_t LiteralFinder::filtered(char c) const {
  const auto byte = static_cast<std::uint8_t>(c);
  return fold_ ? byte | kCaseBit : byte;
}

LiteralFinder::LiteralFinder(std::span<const std::string_view> literals, bool fold) : fold_(fold) {
  for (const std::string_view literal : literals) {
    // Empty literals and any literal after the eighth are dropped silently.
    if (literal.empty() || count_ == kMaxLiterals) continue;
    literals_[count_] = literal;
    single_[count_] = literal.size() == 1;
    for (std::size_t lane = 0; lane < kBlock; ++lane) {
      first_[count_][lane] = filtered(literal[0]);
      // Zero for a one-byte literal; `single_` keeps that lane from ever being compared.
      second_[count_][lane] = single_[count_] ? 0 : filtered(literal[1]);
    }
    ++count_;
  }
}

unsigned LiteralFinder::candidates_in_block(const std::uint8_t* bytes) const {
  Block here;
  Block next;
  std::memcpy(&here, bytes, kBlock);
  std::memcpy(&next, bytes + 1, kBlock);
  if (fold_) {
    here |= kCaseBit;
    next |= kCaseBit;
  }
  Mask hits{};
  for (std::size_t i = 0; i < count_; ++i) {
    const Mask first = here == first_[i];
    // A vector `==` gives -1 in each equal lane. Two-byte literals must match at this position and
    // at the next.
    hits |= single_[i] ? first : first & (next == second_[i]);
  }
  return lanes_set(hits);
}

bool LiteralFinder::begins_at(std::string_view text, std::size_t at) const {
  const std::string_view rest = text.substr(at);
  return std::any_of(literals_.begin(), literals_.begin() + count_, [&](std::string_view lit) {
    if (rest.size() < lit.size()) return false;
    if (!fold_) return rest.starts_with(lit);
    return std::equal(lit.begin(), lit.end(), rest.begin(),
                      [](char want, char got) { return ascii_lower(got) == want; });
  });
}

std::size_t LiteralFinder::find(std::string_view text, std::size_t from) const {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // A block reads one byte past its end, for the second bytes; the last one is read from a
  // copy padded with zero bytes.
  std::array<std::uint8_t, kBlock + 1> padded{};
  for (std::size_t at = from; at < text.size(); at += kBlock) {
    const std::uint8_t* block = bytes + at;
    // Uses `>=` because the block also reads byte at+16. When at+16 equals the size, that byte is
    // already past the text.
    if (at + kBlock >= text.size()) {
      std::memcpy(padded.data(), block, text.size() - at);
      block = padded.data();
    }
    // For lanes 0b1010, this tries at+1 and then at+3; `lanes &= lanes - 1` clears the lowest set
    // bit.
    for (unsigned lanes = candidates_in_block(block); lanes != 0; lanes &= lanes - 1) {
      const std::size_t candidate = at + static_cast<std::size_t>(std::countr_zero(lanes));
      // Lanes past the end come from zero padding. The whole-literal check is needed because the
      // filter only looks at two bytes, and with folding it can also let in bytes that are not
      // letters.
      if (candidate < text.size() && begins_at(text, candidate)) return candidate;
    }
  }
  return std::string_view::npos;
}

}  // namespace tessarin::client_log::literal_finder
