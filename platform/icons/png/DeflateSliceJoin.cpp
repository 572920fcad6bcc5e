#include "platform/icons/png/DeflateSliceJoin.h"

#include <span>

#include "platform/icons/png/DeflateBlockWalker.h"

namespace glyphmint {

std::size_t EndDeflateSliceUnfinished(std::uint8_t* stream, std::size_t size,
                                      std::size_t capacity) noexcept {
  if (!stream || capacity < size || capacity - size < kDeflateSliceEndBytes) return 0;
  DeflateBlockLayout layout;
  if (!WalkDeflateBlocks({stream, size}, &layout)) return 0;
  stream[layout.finalBlockBit / 8] &= std::uint8_t(~(1u << (layout.finalBlockBit % 8)));
  // The empty stored block: three zero header bits from the end of the last
  // block (the padding after it cleared), zeros to the byte boundary, then
  // its length 0 and the length's complement.
  const std::size_t end = layout.endBit;
  if (end % 8) stream[end / 8] &= std::uint8_t((1u << (end % 8)) - 1);
  std::size_t out = (end + 3 + 7) / 8;
  for (std::size_t i = size; i < out; ++i) stream[i] = 0;
  stream[out++] = 0x00;
  stream[out++] = 0x00;
  stream[out++] = 0xFF;
  stream[out++] = 0xFF;
  return out;
}

std::uint32_t CombineAdler32(std::uint32_t first, std::uint32_t second,
                             std::size_t secondLength) noexcept {
  // Adler-32 is a = 1 + Σ bytes, b = Σ a after each byte, both mod 65521:
  // appending n bytes adds their own sums and n × (first a − 1) to b.
  constexpr std::uint64_t kBase = 65521;
  const std::uint64_t n = secondLength % kBase;
  const std::uint64_t a1 = first & 0xFFFF, b1 = first >> 16;
  const std::uint64_t a2 = second & 0xFFFF, b2 = second >> 16;
  const std::uint64_t a = (a1 + a2 + kBase - 1) % kBase;
  const std::uint64_t b = (b1 + b2 + n * a1 + kBase - n) % kBase;
  return std::uint32_t(b << 16 | a);
}

}  // namespace glyphmint
