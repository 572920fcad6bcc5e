// Packed coefficient rows: blocks of every kind come back exactly, and the
// vector and portable packings write the same bytes and read each other's.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/imaging/codecs/jpeg/BlockPacking.h"

namespace glyphmint::codecs {
namespace {

// Blocks from sparse to dense, with the values at the edges of each packed
// size: ±1, the byte limits ±127 and the escaped -128 and 128, and the ends of
// the 16-bit range.
// Blocks as one run of coefficients, 64 a block.
using Blocks = std::vector<JCOEF>;

JBLOCK* AsBlocks(Blocks& b) { return reinterpret_cast<JBLOCK*>(b.data()); }

Blocks SomeBlocks() {
  const JCOEF edges[] = {1,   -1,  2,    -2,   126,   127,   -127,  -128,
                         128, 129, -129, 1000, -2048, 32767, -32768};
  Blocks blocks;
  std::uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int density = 0; density <= 64; density += 4)
    for (int repeat = 0; repeat < 6; ++repeat)
      for (int k = 0; k < DCTSIZE2; ++k)
        blocks.push_back(int(next() >> 26) < density ? edges[(next() >> 20) % std::size(edges)]
                                                     : JCOEF(0));
  for (int k = 0; k < DCTSIZE2; ++k) blocks.push_back(JCOEF(k % 2 ? 300 + k : -5 - k));
  return blocks;
}

TEST(BlockPacking, EveryBlockComesBackExactly) {
  Blocks blocks = SomeBlocks();
  const JDIMENSION count = JDIMENSION(blocks.size() / DCTSIZE2);
  std::vector<std::uint8_t> fast(count * kMaxPackedBlock + kPackingSlack, 0xAA);
  std::vector<std::uint8_t> portable(fast.size(), 0x55);
  const std::size_t size = PackRow(AsBlocks(blocks), count, fast.data());
  ASSERT_EQ(PackRowPortably(AsBlocks(blocks), count, portable.data()), size);
  EXPECT_EQ(std::memcmp(fast.data(), portable.data(), size), 0);
  EXPECT_LT(size, count * sizeof(JBLOCK));  // the sparse ones pack smaller

  // Whatever lies past the end is ignored.
  for (std::size_t i = size; i < fast.size(); ++i) fast[i] = std::uint8_t(i * 37);
  Blocks back(blocks.size(), 0x5A5A), backPortably(blocks.size(), 0x5A5A);
  UnpackRow(fast.data(), size, AsBlocks(back), count);
  UnpackRowPortably(fast.data(), size, AsBlocks(backPortably), count);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(back[i], blocks[i]) << "block " << i / DCTSIZE2 << ", coefficient " << i % DCTSIZE2;
    ASSERT_EQ(backPortably[i], blocks[i])
        << "block " << i / DCTSIZE2 << ", coefficient " << i % DCTSIZE2;
  }
}

TEST(BlockPacking, ARowNeverPackedIsZeros) {
  Blocks blocks(3 * DCTSIZE2, 0x7777);
  UnpackRow(nullptr, 0, AsBlocks(blocks), 3);
  for (const JCOEF c : blocks) ASSERT_EQ(c, 0);
}

}  // namespace
}  // namespace glyphmint::codecs
