/*
 * Exercises a movable memory block from creation through resizing, copying, moving and disposal,
 * and checks the lines that NSLog formats. The handle tests build their own blocks and compare
 * contents as well as sizes and error codes. Allocation failure and log capture are switched on by
 * scoped objects, so the calls they are meant to affect have to run while those objects are alive.
 */
#include "platform/memory/Handle.h"
#include "platform/memory/HandleAllocationFailure.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/log/NSLog.h"

namespace glyphmint {
namespace {

TEST(Handle, NewHandleIsZeroedAndNonNullEvenWhenEmpty) {
  Handle empty = NewHandle(0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(GetHandleSize(empty), 0u);

  Handle block = NewHandle(64);
  ASSERT_TRUE(block);
  ASSERT_EQ(GetHandleSize(block), 64u);
  for (auto byte : block.bytes()) EXPECT_EQ(byte, 0);
}

TEST(Handle, ResizeKeepsBytesAndZeroesGrowth) {
  Handle h = NewHandle(3);
  std::memcpy(h.data(), "abc", 3);
  ASSERT_TRUE(h.resize(1000));
  EXPECT_EQ(std::memcmp(h.data(), "abc", 3), 0);
  for (std::size_t i = 3; i < 1000; ++i) ASSERT_EQ(h.data()[i], 0);
  // Shrinking to 2 and growing to 5 leaves 'b' at index 1, but index 2, which held 'c', has to
  // read 0. Growth therefore clears from the last size, not from the largest size the block once
  // had.
  ASSERT_TRUE(h.resize(2));
  ASSERT_TRUE(h.resize(5));
  EXPECT_EQ(h.data()[1], 'b');
  EXPECT_EQ(h.data()[2], 0) << "bytes beyond a shrink must not come back";
}

TEST(Handle, HandToHandCopiesAndLeavesSourceAlone) {
  Handle source = NewHandleWithBytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("icns"), 4));
  Handle copy;
  ASSERT_EQ(HandToHand(source, copy), noErr);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.data(), source.data());
  EXPECT_EQ(std::memcmp(copy.data(), "icns", 4), 0);
  copy.data()[0] = 'X';
  EXPECT_EQ(source.data()[0], 'i');

  // A null source gives an error and the destination keeps the block it had.
  Handle null;
  Handle untouched = NewHandle(1);
  EXPECT_EQ(HandToHand(null, untouched), nilHandleErr);
  EXPECT_TRUE(untouched);
}

TEST(Handle, AllocationFailureGivesNullNotException) {
  Handle kept = NewHandle(4);
  {
    ScopedHandleAllocationFailure failing;
    EXPECT_FALSE(NewHandle(16));
    EXPECT_FALSE(kept.resize(1 << 20));
    EXPECT_EQ(GetHandleSize(kept), 4u) << "a failed resize keeps the old block";
    Handle copy;
    EXPECT_EQ(HandToHand(kept, copy), memFullErr);
    EXPECT_FALSE(copy);
  }
  // Succeeds again because the forced failure ended with the scope above.
  EXPECT_TRUE(NewHandle(16));
}

TEST(Handle, DisposeAcceptsNullAndMoveLeavesSourceNull) {
  Handle null;
  DisposeHandle(null);
  EXPECT_FALSE(null);
  Handle a = NewHandle(8);
  Handle b = std::move(a);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): moved-from state is specified
  EXPECT_TRUE(b);
  DisposeHandle(b);
  EXPECT_FALSE(b);
  EXPECT_EQ(GetHandleSize(b), 0u);
}

TEST(NSLog, CaptureCollectsFormattedLines) {
  ScopedLogCapture capture;
  NSLog("SetEmblemsetData() returned error %d", -50);
  NSLog("plain");
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "SetEmblemsetData() returned error -50");
  EXPECT_EQ(capture.lines()[1], "plain");
}

}  // namespace
}  // namespace glyphmint
