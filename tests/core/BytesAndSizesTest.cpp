/*
 * Checks the byte-order loads and stores, the overflow-checked arithmetic, the range test and the
 * run-time four-character codes at the values where they change their answer. The tests share no
 * state, but within a test the steps build on each other: later loads read the bytes that earlier
 * stores left behind.
 */
#include "platform/core/BytesAndSizes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/MacTypes.h"

namespace glyphmint {
namespace {

TEST(BytesAndSizes, LoadsAndStoresPutTheMostSignificantByteWhereTheFormatSays) {
  std::uint8_t b[4] = {};
  StoreBE32(b, 0x8192A3B4);
  EXPECT_EQ(b[0], 0x81);
  EXPECT_EQ(b[3], 0xB4);
  EXPECT_EQ(LoadBE32(b), 0x8192A3B4u);
  // The same bytes 81 92 A3 B4 read from the other end.
  EXPECT_EQ(LoadLE32(b), 0xB4A39281u);
  EXPECT_EQ(LoadBE16(b), 0x8192u);
  EXPECT_EQ(LoadLE16(b), 0x9281u);
  EXPECT_EQ(LoadBE24(b), 0x8192A3u);

  StoreBE24(b, 0xFFC0FFEE);  // only the low three bytes are written
  EXPECT_EQ(b[0], 0xC0);
  EXPECT_EQ(b[3], 0xB4) << "the fourth byte is left alone";
  // The buffer holds C0 FF EE B4 here; the store replaces its last two bytes with F0 0D.
  StoreBE16(b + 2, 0xF00D);
  EXPECT_EQ(LoadBE32(b), 0xC0FFF00Du);
}

TEST(BytesAndSizes, CheckedArithmeticRefusesTheFirstValueThatWraps) {
  constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t out = 7;
  EXPECT_TRUE(CheckedAdd<std::uint32_t>(kMax32 - 1, 1, &out));
  EXPECT_EQ(out, kMax32);
  // Reset to a marker, so that a write on the failing path would show.
  out = 7;
  EXPECT_FALSE(CheckedAdd<std::uint32_t>(kMax32, 1, &out));
  EXPECT_EQ(out, 7u) << "untouched on overflow";
  // 0xFFFF0000 is the largest multiple of 0x10000 that fits; one step more is 2^32.
  EXPECT_TRUE(CheckedMul<std::uint32_t>(0x10000, 0xFFFF, &out));
  EXPECT_EQ(out, 0xFFFF0000u);
  EXPECT_FALSE(CheckedMul<std::uint32_t>(0x10000, 0x10000, &out));
  EXPECT_EQ(out, 0xFFFF0000u);
  // A zero factor must pass, which a check that divides by it has to allow for.
  EXPECT_TRUE(CheckedMul<std::uint32_t>(0, kMax32, &out));
  EXPECT_EQ(out, 0u);

  std::uint64_t wide = 0;
  EXPECT_FALSE(CheckedMul<std::uint64_t>(std::uint64_t(1) << 32, std::uint64_t(1) << 32, &wide));
  EXPECT_TRUE(CheckedMul<std::uint64_t>(std::uint64_t(1) << 31, std::uint64_t(1) << 32, &wide));
  EXPECT_EQ(wide, std::uint64_t(1) << 63);
}

TEST(BytesAndSizes, RangeFitsOnlyRangesInsideTheBuffer) {
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::size_t offset, length, size;
    bool fits;
  } cases[] = {
      {0, 0, 0, true},       {0, 10, 10, true},       {10, 0, 10, true},     {9, 1, 10, true},
      {9, 2, 10, false},     {11, 0, 10, false},      {1, kHuge, 10, false},  // would wrap
      {kHuge, 1, 10, false}, {kHuge, 0, kHuge, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RangeFits(c.offset, c.length, c.size), c.fits)
        << c.offset << " + " << c.length << " in " << c.size;
  }
}

TEST(BytesAndSizes, RunTimeCodesMatchLiteralsAndRefuseOtherLengths) {
  EXPECT_EQ(fourCC(std::string_view("ICN#")), fourCC("ICN#"));
  EXPECT_EQ(fourCC(std::string_view("ICN#")), 0x49434E23u);
  // Characters above 0x7F are not sign-extended into the other bytes.
  EXPECT_EQ(fourCC(std::string_view("\xA9xyz")), 0xA978797Au);
  // Only four characters make a code; shorter and longer text gives 0.
  EXPECT_EQ(fourCC(std::string_view("abc")), 0u);
  EXPECT_EQ(fourCC(std::string_view("abcde")), 0u);
  // A pointer carries no array length, unlike the literal beside it.
  const char* fromTable = "it32";
  EXPECT_EQ(fourCC(fromTable), fourCC("it32"));
}

}  // namespace
}  // namespace glyphmint
