#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessarin::client_log::literal_finder {

// Finds where one of up to eight short literals begins in a text, optionally ignoring ASCII
// case. It filters sixteen positions at a time on the literals' first two bytes and compares
// whole literals only where those agree, so a scan costs well under a byte compare per byte.
class LiteralFinder {
 public:
  static constexpr std::size_t kMaxLiterals = 8;

  LiteralFinder() = default;
  // With `fold`, the literals must be written in lowercase. Empty literals are skipped.
  LiteralFinder(std::span<const std::string_view> literals, bool fold);

  // The first position at or after `from` where a literal begins, or npos.
  [[nodiscard]] std::size_t find(std::string_view text, std::size_t from) const;

 private:
  using Block = std::uint8_t __attribute__((vector_size(16)));
  using Mask = std::int8_t __attribute__((vector_size(16)));  // what comparing Blocks gives

  // A bit for each lane of `hits` that is set.
  [[nodiscard]] static unsigned lanes_set(Mask hits);
  // A byte as the block filter sees it.
  [[nodiscard]] std::uint8_t filtered(char c) const;
  // A bit for each of the sixteen positions from `bytes` whose first two bytes agree with a
  // literal's.
  [[nodiscard]] unsigned candidates_in_block(const std::uint8_t* bytes) const;
  [[nodiscard]] bool begins_at(std::string_view text, std::size_t at) const;

  std::array<std::string_view, kMaxLiterals> literals_{};
  std::size_t count_ = 0;
  bool fold_ = false;
  std::array<Block, kMaxLiterals> first_{};   // each literal's first byte in every lane
  std::array<Block, kMaxLiterals> second_{};  // and its second byte (any byte when it has none)
  std::array<bool, kMaxLiterals> single_{};
};

}  // namespace tessarin::client_log::literal_finder
