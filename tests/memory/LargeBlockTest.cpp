#include "platform/memory/LargeBlock.h"

#include <gtest/gtest.h>

namespace glyphmint {
namespace {

// Small blocks come from the heap, large ones are mapped: both start zeroed,
// can be written to their last byte, and move cleanly.
TEST(LargeBlock, ZeroedAtEverySizeAndMovable) {
  for (std::size_t bytes : {std::size_t(1), std::size_t(4096), std::size_t(8) << 20,
                            (std::size_t(9) << 20) + 3, (std::size_t(2) << 20) + 1}) {
    SCOPED_TRACE(bytes);
    auto shared = AllocateZeroedBlock(bytes);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared[0], 0);
    EXPECT_EQ(shared.get()[bytes - 1], 0);
    shared.get()[bytes - 1] = 7;

    LargeBuffer buffer(bytes);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer.size(), bytes);
    EXPECT_EQ(buffer.data()[bytes / 2], 0);
    buffer.data()[bytes - 1] = 9;
    LargeBuffer moved = std::move(buffer);
    EXPECT_FALSE(buffer);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.data()[bytes - 1], 9);
  }
}

// Discarding gives back whole huge pages only: bytes outside them keep their
// values, and a block from the heap keeps all of them.
TEST(LargeBlock, DiscardGivesBackWholeHugePagesOnly) {
  constexpr std::size_t kHuge = std::size_t(2) << 20;
  for (std::size_t bytes : {std::size_t(4096), 5 * kHuge + 17}) {
    SCOPED_TRACE(bytes);
    LargeBuffer buffer(bytes);
    ASSERT_TRUE(buffer);
    for (std::size_t i = 0; i < bytes; i += 4096) buffer.data()[i] = 1;
    buffer.data()[bytes - 1] = 1;
    buffer.discard(100, 3 * kHuge);    // the huge pages [kHuge, 3 kHuge) lie inside
    buffer.discard(4 * kHuge, bytes);  // clipped to the block: [4 kHuge, 5 kHuge)
    const bool mapped = bytes > kHuge;
    for (std::size_t i = 0; i < bytes; i += 4096) {
      const bool gone =
          mapped && ((i >= kHuge && i < 3 * kHuge) || (i >= 4 * kHuge && i < 5 * kHuge));
      ASSERT_EQ(buffer.data()[i], gone ? 0 : 1) << "at " << i;
    }
    EXPECT_EQ(buffer.data()[bytes - 1], 1);
  }
}

TEST(LargeBlock, ImpossibleSizesGiveNothing) {
  EXPECT_FALSE(AllocateZeroedBlock(std::size_t(-1) / 2));
  EXPECT_FALSE(LargeBuffer(std::size_t(-1) / 2));
}

}  // namespace
}  // namespace glyphmint
