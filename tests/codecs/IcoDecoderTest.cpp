// ICO and CUR: which entry is taken, PNG and DIB entries, the AND mask, and
// directories that lie.

#include <gtest/gtest.h>

#include "tests/codecs/CodecTestSupport.h"

namespace glyphmint::codecs_test {
namespace {

struct IcoEntry {
  Bytes data;
  int width = 0, height = 0;  // as the directory states them
  int bitsPerPixel = 32;
};

Bytes BuildIco(const std::vector<IcoEntry>& entries, int type = 1) {
  Bytes out = {0, 0, std::uint8_t(type), 0, std::uint8_t(entries.size()), 0};
  std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
  for (const IcoEntry& e : entries) {
    const std::uint32_t size = std::uint32_t(e.data.size());
    const std::uint8_t row[16] = {std::uint8_t(e.width & 0xFF),
                                  std::uint8_t(e.height & 0xFF),
                                  0,
                                  0,
                                  1,
                                  0,
                                  std::uint8_t(e.bitsPerPixel),
                                  0,
                                  std::uint8_t(size),
                                  std::uint8_t(size >> 8),
                                  std::uint8_t(size >> 16),
                                  std::uint8_t(size >> 24),
                                  std::uint8_t(offset),
                                  std::uint8_t(offset >> 8),
                                  std::uint8_t(offset >> 16),
                                  std::uint8_t(offset >> 24)};
    out.insert(out.end(), row, row + 16);
    offset += size;
  }
  for (const IcoEntry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

// A DIB entry of side × side: colour rows from `colour(x, y)` (32-bit BGRA
// value, or a palette index at 8 bits), then the AND mask from `masked(x, y)`.
template <typename Colour, typename Masked>
Bytes DibEntry(int side, int bits, Colour colour, Masked masked) {
  BmpPicture s;
  s.width = side, s.height = side * 2, s.bitsPerPixel = bits;
  if (bits == 8)
    for (int i = 0; i < 256; ++i)
      s.palette.insert(s.palette.end(), {std::uint8_t(i), 0, std::uint8_t(255 - i), 0});
  s.pixels = PackBmpRows(side, side, bits, false, colour);
  const Bytes mask =
      PackBmpRows(side, side, 1, false, [&](int x, int y) { return masked(x, y) ? 1u : 0u; });
  s.pixels.insert(s.pixels.end(), mask.begin(), mask.end());
  return EncodeDib(s);
}

auto Never = [](int, int) { return false; };

TEST(IcoDecoder, ReadsPillowIconsWithPngAndBmpEntries) {
  GLYPHMINT_REQUIRE_PILLOW();
  for (const char* file : {"png-entries.ico", "bmp-entries.ico"}) {
    SCOPED_TRACE(file);
    const DecodedImage image = Decode(PillowFixture(file));
    const BitmapImageRep* bitmap = DecodedBitmap(image);
    ASSERT_NE(bitmap, nullptr);
    // The largest of 16, 48 and 32, whatever their order in the directory.
    ExpectQuadrants(*bitmap, 48, 48, 0, /*withAlpha=*/true);
  }
}

TEST(IcoDecoder, TakesTheLargestEntryThenTheDeepest) {
  const auto grey = [](std::uint32_t v) { return [v](int, int) { return v; }; };
  const Bytes small = DibEntry(16, 32, grey(0xFF101010), Never);
  const Bytes shallow = DibEntry(32, 8, grey(7), Never);
  const Bytes deep = DibEntry(32, 32, grey(0xFF303030), Never);
  const DecodedImage image =
      Decode(BuildIco({{small, 16, 16, 32}, {shallow, 32, 32, 8}, {deep, 32, 32, 32}}));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->pixelsWide(), 32);
  EXPECT_EQ(PixelAt(*bitmap, 0, 0), (Rgba{0x30, 0x30, 0x30, 255}));

  // Sizes come from the entries themselves when the directory is wrong.
  const Bytes big = DibEntry(40, 32, grey(0xFF505050), Never);
  const DecodedImage lied = Decode(BuildIco({{deep, 32, 32, 32}, {big, 8, 8, 32}}));
  bitmap = DecodedBitmap(lied);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->pixelsWide(), 40);
}

TEST(IcoDecoder, AndMaskMakesPixelsTransparent) {
  const auto masked = [](int x, int y) { return x < 4 && y < 2; };  // top-left corner
  // 8-bit: the mask is the only transparency.
  const DecodedImage indexed = Decode(BuildIco({{DibEntry(
                                                     16, 8, [](int, int) { return 200u; }, masked),
                                                 16, 16, 8}}));
  const BitmapImageRep* bitmap = DecodedBitmap(indexed);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(PixelAt(*bitmap, 0, 0).a, 0);
  EXPECT_EQ(PixelAt(*bitmap, 3, 1).a, 0);
  EXPECT_EQ(PixelAt(*bitmap, 4, 0), (Rgba{55, 0, 200, 255}));
  EXPECT_EQ(PixelAt(*bitmap, 0, 2), (Rgba{55, 0, 200, 255}));

  // 32-bit with alpha: the alpha rules and the mask is ignored.
  const DecodedImage alpha =
      Decode(BuildIco({{DibEntry(
                            16, 32, [](int, int) { return 0x80402010u; }, masked),
                        16, 16, 32}}));
  bitmap = DecodedBitmap(alpha);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(PixelAt(*bitmap, 0, 0), (Rgba{0x40, 0x20, 0x10, 0x80}));

  // 32-bit with every alpha 0 (old writers): opaque, except where masked.
  const DecodedImage zero =
      Decode(BuildIco({{DibEntry(
                            16, 32, [](int, int) { return 0x00402010u; }, masked),
                        16, 16, 32}},
                      2));
  bitmap = DecodedBitmap(zero);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(PixelAt(*bitmap, 0, 0).a, 0);
  EXPECT_EQ(PixelAt(*bitmap, 8, 8), (Rgba{0x40, 0x20, 0x10, 255}));
}

TEST(IcoDecoder, FallsBackWhenTheBestEntryIsBroken) {
  const Bytes good = DibEntry(
      16, 32, [](int, int) { return 0xFF112233u; }, Never);
  Bytes broken = EncodePng({});  // an empty PNG: header 0 × 0
  broken.resize(40);
  broken[16] = 0, broken[19] = 64, broken[23] = 64;  // claims 64 × 64
  const DecodedImage image = Decode(BuildIco({{good, 16, 16, 32}, {broken, 64, 64, 32}}));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->pixelsWide(), 16);
}

TEST(IcoDecoder, GivesNoImageForBadDirectories) {
  const Bytes entry = DibEntry(
      16, 32, [](int, int) { return 0xFF112233u; }, Never);
  const Bytes good = BuildIco({{entry, 16, 16, 32}, {entry, 16, 16, 32}});
  ASSERT_TRUE(Decode(good));

  Bytes pastEnd = good;
  pastEnd[6 + 16 + 12] = 0xF0;  // second entry's offset far beyond the file
  Bytes tooLong = good;
  tooLong[6 + 8 + 2] = 0x10;  // first entry's size beyond the file
  Bytes noEntries = good;
  noEntries[4] = 0;
  const Bytes cutDirectory(good.begin(), good.begin() + 20);
  Bytes noMask = BuildIco({{Bytes(entry.begin(), entry.end() - 64), 16, 16, 32}});
  // Zero alpha needs the mask, which is missing.
  Bytes zeroAlphaNoMask = BuildIco({{DibEntry(
                                         16, 32, [](int, int) { return 0x00112233u; }, Never),
                                     16, 16, 32}});
  zeroAlphaNoMask.resize(zeroAlphaNoMask.size() - 64);
  for (std::size_t i = 6 + 8; i < 6 + 12; ++i) zeroAlphaNoMask[i] = 0;
  zeroAlphaNoMask[6 + 8] = std::uint8_t(zeroAlphaNoMask.size() - 22);
  zeroAlphaNoMask[6 + 9] = std::uint8_t((zeroAlphaNoMask.size() - 22) >> 8);

  EXPECT_EQ(Decode(pastEnd).status, DecodeStatus::kCorrupt);
  EXPECT_EQ(Decode(tooLong).status, DecodeStatus::kCorrupt);
  EXPECT_EQ(Decode(noEntries).status, DecodeStatus::kUnknownFormat) << "no longer sniffed as ICO";
  EXPECT_EQ(Decode(cutDirectory).status, DecodeStatus::kCorrupt);
  EXPECT_EQ(Decode(zeroAlphaNoMask).status, DecodeStatus::kCorrupt);
  // With real alpha the missing mask does not matter.
  EXPECT_TRUE(Decode(noMask));
  EXPECT_EQ(Decode(good, {.maxPixels = 255}).status, DecodeStatus::kTooLarge);
}

}  // namespace
}  // namespace glyphmint::codecs_test
