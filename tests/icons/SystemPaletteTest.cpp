#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "platform/icons/IndexedColourTables.h"
#include "platform/icons/SystemPalette.h"

namespace glyphmint {
namespace {

struct Rgb {
  int r, g, b;
};

std::uint32_t Lookup(Rgb c) {
  CGPaletteRef palette = CGPaletteCreateDefaultColorPalette();
  const std::uint32_t index = CGPaletteGetIndexForColor(
      palette, {float(c.r) / 255.0f, float(c.g) / 255.0f, float(c.b) / 255.0f});
  CGPaletteRelease(palette);
  return index;
}

// The nearest palette colour by a search of all 256, lowest index on a tie;
// `ties` counts how many colours share the smallest distance.
std::uint32_t BruteForceNearest(Rgb c, int* ties = nullptr) {
  const auto& palette = SystemPalette8();
  // The largest possible distance is 3 × 255² = 195075, so entry 0 replaces this start value and
  // the sums fit an int.
  int best = std::numeric_limits<int>::max();
  std::uint32_t bestIndex = 0;
  int count = 0;
  for (std::uint32_t i = 0; i < 256; ++i) {
    const int dr = palette[i].red - c.r, dg = palette[i].green - c.g, db = palette[i].blue - c.b;
    const int d = dr * dr + dg * dg + db * db;
    // Strictly less keeps the lowest index on a tie, and a nearer colour starts the count again at
    // 1. {9, 9, 0} lies 145 from both 110000 (index 224) and 001100 (a later index), so the result
    // is 224 with ties = 2.
    if (d < best)
      best = d, bestIndex = i, count = 1;
    else if (d == best)
      ++count;
  }
  if (ties) *ties = count;
  return bestIndex;
}

TEST(SystemPalette, LayoutIsTheMacOsSystemPalette) {
  const auto& p = SystemPalette8();
  auto hex = [&](std::size_t i) { return (p[i].red << 16) | (p[i].green << 8) | p[i].blue; };
  EXPECT_EQ(hex(0), 0xFFFFFF);
  EXPECT_EQ(hex(1), 0xFFFFCC);
  EXPECT_EQ(hex(2), 0xFFFF99);
  EXPECT_EQ(hex(5), 0xFFFF00);
  EXPECT_EQ(hex(6), 0xFFCCFF);
  EXPECT_EQ(hex(35), 0xFF0000);
  EXPECT_EQ(hex(36), 0xCCFFFF);
  EXPECT_EQ(hex(214), 0x000033);
  EXPECT_EQ(hex(215), 0xEE0000);
  EXPECT_EQ(hex(224), 0x110000);
  EXPECT_EQ(hex(225), 0x00EE00);
  EXPECT_EQ(hex(235), 0x0000EE);
  EXPECT_EQ(hex(245), 0xEEEEEE);
  EXPECT_EQ(hex(254), 0x111111);
  EXPECT_EQ(hex(255), 0x000000);
  std::set<int> distinct;
  for (std::size_t i = 0; i < 256; ++i) distinct.insert(hex(i));
  EXPECT_EQ(distinct.size(), 256u);

  const auto& p4 = SystemPalette4();
  EXPECT_EQ((p4[0].red << 16) | (p4[0].green << 8) | p4[0].blue, 0xFFFFFF);
  EXPECT_EQ((p4[3].red << 16) | (p4[3].green << 8) | p4[3].blue, 0xDD0806);
  EXPECT_EQ((p4[15].red << 16) | (p4[15].green << 8) | p4[15].blue, 0x000000);
}

// The default palette is the system palette's table: each of its colours
// is found at its own index.
TEST(SystemPalette, PaletteColoursMapToThemselves) {
  CGPaletteRef palette = CGPaletteCreateDefaultColorPalette();
  ASSERT_NE(palette, nullptr);
  for (std::uint32_t i = 0; i < 256; ++i) {
    const PaletteColour c = (*palette)[i];
    EXPECT_EQ(Lookup({c.red, c.green, c.blue}), i) << "index " << i;
  }
  CGPaletteRelease(palette);
}

// A table other than the system palette is searched whole, ties to the lower
// index: reds 0, 2 .. 254 twice over put every red between two equal matches
// or on two equal ones.
TEST(SystemPalette, AnotherTableIsSearchedWholeTiesToTheLowerIndex) {
  std::array<PaletteColour, 256> reds{};
  for (std::size_t i = 0; i < reds.size(); ++i) reds[i] = {std::uint8_t(i % 128 * 2), 0, 0};
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(CGPaletteGetIndexForColor(&reds, {float(v) / 255.0f, 0, 0}), std::uint32_t(v / 2))
        << "red " << v;
  }
  EXPECT_EQ(CGPaletteGetIndexForColor(&reds, {1, 1, 1}), 127u);
}

// The lookup computes the nearest colour without searching; it must agree
// with a full search everywhere, ties included (lowest index wins).
TEST(SystemPalette, NearestColourAgreesWithFullSearchTiesIncluded) {
  int colours = 0, tiedColours = 0;
  auto check = [&](Rgb c) {
    int ties = 0;
    const std::uint32_t expected = BruteForceNearest(c, &ties);
    ++colours;
    if (ties > 1) ++tiedColours;
    ASSERT_EQ(Lookup(c), expected) << c.r << "," << c.g << "," << c.b << " (" << ties << " tied)";
  };
  // Steps of 5 from 0 to 255 are 52 values for each component, or 140608 colours in all.
  for (int r = 0; r < 256; r += 5) {
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 5) check({r, g, b});
    }
  }
  // Every byte of one component against values near the palette's levels and
  // the midpoints between them, where ties live.
  const int edges[] = {0, 8, 17, 25, 26, 42, 51, 76, 77, 119, 127, 128, 153, 229, 255};
  for (int v = 0; v < 256; ++v) {
    for (int e1 : edges) {
      for (int e2 : edges) {
        check({v, e1, e2});
        check({e1, v, e2});
        check({e1, e2, v});
      }
    }
  }
  // The fixed seed gives the same colours on each run, so a mismatch can be repeated.
  std::mt19937 random(5);
  for (int i = 0; i < 20000; ++i) {
    check({int(random() & 0xFF), int(random() & 0xFF), int(random() & 0xFF)});
  }
  EXPECT_GT(tiedColours, 100) << "the cases must include ties to show how they are settled";
  EXPECT_GT(colours, 200000);
}

TEST(SystemPalette, ComponentsOutsideTheRangeAreClamped) {
  CGPaletteRef palette = CGPaletteCreateDefaultColorPalette();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(CGPaletteGetIndexForColor(palette, {2.0f, 1.5f, 1.0001f}), 0u);  // white
  // NaN compares false with any number, so a plain range check may let it through; it has to count
  // as 0 here.
  EXPECT_EQ(CGPaletteGetIndexForColor(palette, {-1.0f, -0.0f, nan}), 255u);  // black
  EXPECT_EQ(CGPaletteGetIndexForColor(palette, {1.0f, -3.0f, 0.0f}), 35u);   // FF0000
  // Byte ÷ 255 in single precision comes back to its byte.
  EXPECT_EQ(CGPaletteGetIndexForColor(palette, {0xEE / 255.0f, 0, 0}), 215u);
  EXPECT_EQ(CGPaletteGetIndexForColor(palette, {0x11 / 255.0f, 0x11 / 255.0f, 0x11 / 255.0f}),
            254u);
  CGPaletteRelease(palette);
  // A null palette is allowed in both calls: release ignores it, and the lookup still answers from
  // the system palette.
  CGPaletteRelease(nullptr);
  EXPECT_EQ(CGPaletteGetIndexForColor(nullptr, {0, 0, 0x33 / 255.0f}), 214u);
}

}  // namespace
}  // namespace glyphmint
