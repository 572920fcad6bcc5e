#include "platform/memory/LargeBlock.h"

#include <gtest/gtest.h>

namespace glyphmint {
namespace {

// Small blocks come from the heap, large ones are mapped: both start zeroed,
// can be written to their last byte, and move cleanly.
TEST(LargeBlock, ZeroedAtEverySizeAndMovable) {
  for (std::size_t bytes : {std::size_t(1), std::size_t(4096), std::size_t(8) << 20, (std::size_t(9) << 20) + 3, (std::size_t(2) << 20) + 1}) {
    SCOPED_TRACE(bytes);
    auto shared = AllocateZeroedBlock(bytes);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared[0], 0);
    EXPECT_EQ(shared[bytes - 1], 0);
    shared[bytes - 1] = 7;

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

TEST(LargeBlock, ImpossibleSizesGiveNothing) {
  EXPECT_FALSE(AllocateZeroedBlock(std::size_t(-1) / 2));
  EXPECT_FALSE(LargeBuffer(std::size_t(-1) / 2));
}

}  // namespace
}  // namespace glyphmint
