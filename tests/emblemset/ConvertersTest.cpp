// The four converters, byte for byte, and their layout checks with messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/icons/SystemPalette.h"
#include "platform/log/NSLog.h"
#include "platform/memory/HandleAllocationFailure.h"
#include "tests/emblemset/BitmapFixtures.h"

namespace glyphmint {
namespace {

using testing::makeBitmap;
using testing::makeRGBA;

// One premultiplied pixel repeated over a 16 × 16 bitmap.
Handle convertSolid32(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  auto bitmap =
      makeRGBA(16, [&](int, int, std::uint8_t* p) { p[0] = r, p[1] = g, p[2] = b, p[3] = a; });
  // The bitmap ends with this call; the returned handle stands on its own, or is null if the
  // conversion failed.
  return get32BitDataFromBitmapImageRep(*bitmap, 16);
}

// The same colour goes into red, green and blue, and the same expected value is looked for in all
// three.
struct UnpremultiplyCase {
  std::uint8_t colour, alpha;
  std::uint8_t expected;
};

// The converter scales by 255 / alpha as a float and drops the fraction: colour 64 at alpha 128
// gives 127.5, stored as 127. Rounding to nearest would break several of these rows. Colour 2 at
// alpha 1 gives 510, whose low byte is 254, hence the need to clamp to 255 first.
TEST(Get32BitData, UnpremultipliesInSinglePrecisionWithTruncation) {
  const UnpremultiplyCase cases[] = {
      {200, 0, 0},                                   // transparent: colour dropped
      {77, 255, 77},                                 // opaque: kept exactly
      {1, 1, 255},     {3, 3, 255},    {7, 7, 254},  // 7 * (255 / 7.0f) is 254.99998
      {14, 14, 254},   {28, 28, 254},  {41, 41, 254},
      {252, 252, 254}, {64, 128, 127},  // 64 * 1.9921875
      {2, 1, 255},                      // colour above alpha clamps instead of wrapping to 254
      {255, 10, 255},
  };
  for (const auto& c : cases) {
    Handle data = convertSolid32(c.colour, c.colour, c.colour, c.alpha);
    ASSERT_TRUE(data);
    // Four bytes a pixel, 1024 in all, with alpha in front of red, green and blue although the
    // bitmap stores it last.
    ASSERT_EQ(data.size(), 16u * 16u * 4u);
    SCOPED_TRACE("colour " + std::to_string(c.colour) + " alpha " + std::to_string(c.alpha));
    EXPECT_EQ(data.data()[0], c.alpha);
    EXPECT_EQ(data.data()[1], c.expected);
    EXPECT_EQ(data.data()[2], c.expected);
    EXPECT_EQ(data.data()[3], c.expected);
  }
}

// Colour equals alpha here, so the exact answer is 255 throughout. In single precision the factor
// 255 / alpha is sometimes rounded down, and the product then truncates to 254. Integer
// arithmetic, a * 255 / a, would give no 254 at all, so the count pins the kind of arithmetic
// used.
TEST(Get32BitData, ExactlyThirtyTwoAlphasGive254ForFullColour) {
  int count = 0;
  for (int a = 1; a < 256; ++a) {
    Handle data = convertSolid32(std::uint8_t(a), 0, 0, std::uint8_t(a));
    if (data.data()[1] == 254)
      ++count;
    else
      EXPECT_EQ(data.data()[1], 255) << "alpha " << a;
  }
  EXPECT_EQ(count, 32);
}

// Both bitmaps show the same picture, in rows of 128 and of 140 bytes. Equal output means the
// converter steps by the bitmap's own row length and leaves the junk at the row ends out.
TEST(Get32BitData, KeepsChannelOrderAndRowOrderAndSkipsSpareBytes) {
  auto fill = [](int x, int y, std::uint8_t* p) {
    p[0] = std::uint8_t(x * 8), p[1] = std::uint8_t(y * 8), p[2] = 255, p[3] = 255;
  };
  auto tight = makeRGBA(32, fill);
  auto padded = makeRGBA(32, fill, 12);
  Handle a = get32BitDataFromBitmapImageRep(*tight, 32);
  Handle b = get32BitDataFromBitmapImageRep(*padded, 32);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size()));
  const std::uint8_t* px = a.data() + (5 * 32 + 3) * 4;  // row 5, pixel 3
  EXPECT_EQ(px[0], 255);
  // Red is 3 * 8 and green is 5 * 8, so swapped channels or swapped axes would give other numbers.
  EXPECT_EQ(px[1], 24);
  EXPECT_EQ(px[2], 40);
  EXPECT_EQ(px[3], 255);
}

TEST(Get32BitData, RGBWithoutAlphaIsOpaqueAndUnchanged) {
  // With 3 spare bytes a row takes 51 bytes instead of 48, exactly one extra pixel. A converter
  // that ignored the row length would be seven pixels off by row 7.
  for (int spare : {0, 3}) {
    auto rgb = makeBitmap(16, 8, 3, 24, spare, [](int x, int y, std::uint8_t* p) {
      p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 9;
    });
    Handle data = get32BitDataFromBitmapImageRep(*rgb, 16);
    ASSERT_TRUE(data);
    // Row 7, pixel 2: red holds the column, green the row and blue the constant 9.
    const std::uint8_t* px = data.data() + (7 * 16 + 2) * 4;
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 2);
    EXPECT_EQ(px[2], 7);
    EXPECT_EQ(px[3], 9);
  }
}

using Converter = Handle (*)(const BitmapImageRep&, std::int32_t);

// The bitmap measures `side` both ways, and `required` is the size asked of the converter. Planar
// rows pass 0 bits per pixel, for which makeBitmap works out a row length of 0 and hands that on
// to the bitmap.
struct RejectCase {
  const char* label;
  Converter converter;
  int bitsPerSample, samplesPerPixel, bitsPerPixel;
  bool planar;
  int side, required;
  const char* message;  // null: rejected silently
};

constexpr const char* k32 =
    "get32BitDataFromBitmapImageRep:requiredPixelSize: returning NULL due to ";
constexpr const char* k8 =
    "get8BitDataFromBitmapImageRep:requiredPixelSize: returning NULL due to ";
constexpr const char* kM8 =
    "get8BitMaskFromBitmapImageRep:requiredPixelSize: returning NULL due to ";
constexpr const char* kM1 =
    "get1BitMaskFromBitmapImageRep:requiredPixelSize: returning NULL due to ";

// A wrong size is turned down without a word; a wrong layout logs one line. The row that is both
// planar and 16 bit expects only the planar message, which fixes the order of those checks.
// Messages are compared whole, so the uneven spacing in "samplesPerPixel== 2" is part of what is
// expected.
TEST(Converters, RejectLayoutsInOrderWithTheirMessages) {
  const RejectCase cases[] = {
      {"32 wrong size", &get32BitDataFromBitmapImageRep, 8, 4, 32, false, 100, 128, nullptr},
      {"32 planar and 16 bit", &get32BitDataFromBitmapImageRep, 16, 4, 0, true, 16, 16,
       "isPlanar == YES"},
      {"32 16 bit", &get32BitDataFromBitmapImageRep, 16, 4, 64, false, 16, 16,
       "bitsPerSample == 16"},
      {"32 three samples in 32", &get32BitDataFromBitmapImageRep, 8, 3, 32, false, 16, 16,
       "samplesPerPixel == 3, bitsPerPixel == 32"},
      {"8 grey", &get8BitDataFromBitmapImageRep, 8, 1, 8, false, 16, 16,
       "samplesPerPixel == 1, bitsPerPixel == 8"},
      {"8 planar", &get8BitDataFromBitmapImageRep, 8, 3, 0, true, 16, 16, "isPlanar == YES"},
      {"8 wrong height", &get8BitDataFromBitmapImageRep, 8, 4, 32, false, 32, 16, nullptr},
      {"mask8 one bit", &get8BitMaskFromBitmapImageRep, 1, 1, 1, false, 16, 16,
       "bitsPerSample == 1"},
      {"mask8 grey alpha", &get8BitMaskFromBitmapImageRep, 8, 2, 16, false, 16, 16,
       "samplesPerPixel == 2, bitsPerPixel == 16"},
      {"mask8 planar", &get8BitMaskFromBitmapImageRep, 8, 4, 0, true, 16, 16, "isPlanar == YES"},
      {"mask1 grey alpha", &get1BitMaskFromBitmapImageRep, 8, 2, 16, false, 16, 16,
       "bitsPerPixel == 16, samplesPerPixel== 2, bitsPerSample == 8"},
      {"mask1 16 bit RGBA", &get1BitMaskFromBitmapImageRep, 16, 4, 64, false, 16, 16,
       "bitsPerPixel == 64, samplesPerPixel== 4, bitsPerSample == 16"},
      {"mask1 planar", &get1BitMaskFromBitmapImageRep, 8, 4, 0, true, 16, 16, "isPlanar == YES"},
      {"mask1 wrong size", &get1BitMaskFromBitmapImageRep, 8, 4, 32, false, 16, 32, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto bitmap = makeBitmap(c.side, c.bitsPerSample, c.samplesPerPixel, c.bitsPerPixel, 0, nullptr,
                             c.planar);
    // The bitmap itself must exist, so that the null result below can only come from the
    // converter.
    ASSERT_TRUE(bitmap);
    // Capturing starts after the bitmap is built, so the lines counted are the converter's own.
    ScopedLogCapture log;
    EXPECT_FALSE(c.converter(*bitmap, c.required));
    if (!c.message) {
      EXPECT_TRUE(log.lines().empty());
      continue;
    }
    // The function pointer decides the prefix, since each converter names itself in its message.
    const Converter cv = c.converter;
    const std::string prefix = cv == &get32BitDataFromBitmapImageRep  ? k32
                               : cv == &get8BitDataFromBitmapImageRep ? k8
                               : cv == &get8BitMaskFromBitmapImageRep ? kM8
                                                                      : kM1;
    // One line and no more: the converter stops at the first check that fails.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], prefix + c.message);
  }
}

TEST(Converters, AllocationFailureGivesNullSilently) {
  // An 8-bit RGBA bitmap of the right size suits all four converters, so the handle is the only
  // thing left that can fail. It is built before the failure scope begins.
  auto bitmap = makeRGBA(16, [](int, int, std::uint8_t* p) { p[3] = 255; });
  ScopedLogCapture log;
  ScopedHandleAllocationFailure failing;
  EXPECT_FALSE(get32BitDataFromBitmapImageRep(*bitmap, 16));
  EXPECT_FALSE(get8BitDataFromBitmapImageRep(*bitmap, 16));
  EXPECT_FALSE(get8BitMaskFromBitmapImageRep(*bitmap, 16));
  EXPECT_FALSE(get1BitMaskFromBitmapImageRep(*bitmap, 16));
  EXPECT_TRUE(log.lines().empty());
}

TEST(Get8BitData, LooksUpTheColourThePixelShows) {
  // Top left: opaque grey 0x7F. Top right: the same grey at half opacity,
  // stored premultiplied as 0x40 (0x40 × 255 / 128 truncates to 0x7F). Bottom:
  // exact palette colours, white then black, and a faint white edge pixel.
  auto bitmap = makeRGBA(16, [](int x, int y, std::uint8_t* p) {
    if (y < 8) {
      const bool half = x >= 8;
      p[0] = p[1] = p[2] = half ? 0x40 : 0x7F, p[3] = half ? 128 : 255;
    } else if (y < 15) {
      const std::uint8_t v = x < 8 ? 255 : 0;
      p[0] = p[1] = p[2] = v, p[3] = 255;
    } else {
      p[0] = p[1] = p[2] = p[3] = x < 8 ? 3 : 0;  // white at alpha 3; then nothing
    }
  });
  Handle data = get8BitDataFromBitmapImageRep(*bitmap, 16);
  ASSERT_TRUE(data);
  ASSERT_EQ(data.size(), 256u);
  // Both are in row 0, pixel 0 at full and pixel 15 at half opacity. Looking up the stored 0x40
  // without dividing by alpha first would search for a darker grey.
  EXPECT_EQ(data.data()[0], data.data()[15]) << "opacity must not darken the colour";

  CGPaletteRef palette = CGPaletteCreateDefaultColorPalette();
  const float grey = float(0x7F) / 255.0f;
  // The handle keeps one byte per pixel, so only the low byte of the index is compared.
  EXPECT_EQ(data.data()[0], CGPaletteGetIndexForColor(palette, {grey, grey, grey}) & 0xFF);
  CGPaletteRelease(palette);
  EXPECT_EQ(data.data()[8 * 16], 0) << "white is the first colour of the system palette";
  EXPECT_EQ(data.data()[8 * 16 + 15], 255) << "black is the last";
  // Stored as 3 at alpha 3, the pixel scales back up to 255. Looked up as stored, it would be
  // nearly black.
  EXPECT_EQ(data.data()[15 * 16], 0) << "a faint white pixel stays white";
  EXPECT_EQ(data.data()[15 * 16 + 15], 255) << "a transparent pixel has no colour: black";

  auto rgb =
      makeBitmap(16, 8, 3, 24, 5, [](int, int, std::uint8_t* p) { p[0] = p[1] = p[2] = 0x7F; });
  Handle fromRGB = get8BitDataFromBitmapImageRep(*rgb, 16);
  ASSERT_TRUE(fromRGB);
  // The bitmap without alpha must reach the same index, here with 5 spare bytes a row to step
  // over.
  EXPECT_EQ(fromRGB.data()[0], data.data()[0]);
}

// The source of the mask depends on the layout: RGBA gives its alpha, a single grey channel is
// copied as it is, and RGB has neither and gives 255 throughout.
TEST(Get8BitMask, TakesAlphaOrCopiesGreyOrFillsOpaque) {
  auto rgba = makeRGBA(
      16,
      [](int x, int, std::uint8_t* p) {
        p[0] = p[1] = p[2] = 0;  // black: opaque black must stay opaque
        // The steps of 17 reach from 0 to 15 * 17 = 255, so both ends of the range are covered.
        p[3] = std::uint8_t(x * 17);
      },
      8);
  Handle mask = get8BitMaskFromBitmapImageRep(*rgba, 16);
  ASSERT_TRUE(mask);
  ASSERT_EQ(mask.size(), 256u);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(mask.data()[16 * 3 + x], x * 17);

  // Each value from 0 to 255 occurs once, at the index equal to itself. Reading any of the 4 spare
  // bytes as pixels would shift all the rows after it.
  auto grey = makeBitmap(16, 8, 1, 8, 4,
                         [](int x, int y, std::uint8_t* p) { *p = std::uint8_t(x + y * 16); });
  Handle copied = get8BitMaskFromBitmapImageRep(*grey, 16);
  ASSERT_TRUE(copied);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(copied.data()[i], i);

  auto rgb = makeBitmap(16, 8, 3, 24, 0, [](int, int, std::uint8_t* p) { p[0] = p[1] = p[2] = 0; });
  Handle opaque = get8BitMaskFromBitmapImageRep(*rgb, 16);
  ASSERT_TRUE(opaque);
  for (auto b : opaque.bytes()) ASSERT_EQ(b, 255);
}

// A 32 by 32 plane takes 32 * 32 / 8 = 128 bytes. The result holds it twice, 256 bytes in all, and
// the second half must equal the first.
TEST(Get1BitMask, PacksMostSignificantBitFirstAndRepeatsThePlane) {
  // Row y: only pixel y % 8 of the first group of eight is set, plus pixel 31.
  auto rgba = makeRGBA(
      32,
      [](int x, int y, std::uint8_t* p) {
        p[0] = p[1] = p[2] = 0;
        p[3] = (x == y % 8 || x == 31) ? 1 : 0;  // alpha 1 is enough
      },
      4);
  Handle data = get1BitMaskFromBitmapImageRep(*rgba, 32);
  ASSERT_TRUE(data);
  ASSERT_EQ(data.size(), 256u);
  for (int y = 0; y < 32; ++y) {
    const std::uint8_t* row = data.data() + y * 4;
    // The leftmost pixel is the highest bit: in row 3 pixel 3 is set, which gives 0x80 >> 3 =
    // 0x10. Pixel 31 is the lowest bit of the fourth byte.
    EXPECT_EQ(row[0], 0x80 >> (y % 8)) << "row " << y;
    EXPECT_EQ(row[1], 0);
    EXPECT_EQ(row[2], 0);
    EXPECT_EQ(row[3], 0x01);
  }
  EXPECT_EQ(0, std::memcmp(data.data(), data.data() + 128, 128));

  // The greys 1 and 127 both lie below the middle and still set their bits, so the test is for a
  // value other than zero and not for half. Two set pixels in front give 0xC0.
  auto grey = makeBitmap(16, 8, 1, 8, 0, [](int x, int, std::uint8_t* p) {
    *p = x == 0 ? 1 : x == 1 ? 127 : 0;
  });
  Handle fromGrey = get1BitMaskFromBitmapImageRep(*grey, 16);
  ASSERT_TRUE(fromGrey);
  ASSERT_EQ(fromGrey.size(), 64u);
  EXPECT_EQ(fromGrey.data()[0], 0xC0);
  EXPECT_EQ(fromGrey.data()[1], 0x00);

  // The pixels are not filled in: without alpha the mask is all ones, whatever the colours are.
  auto rgb = makeBitmap(16, 8, 3, 24, 0);
  Handle opaque = get1BitMaskFromBitmapImageRep(*rgb, 16);
  ASSERT_TRUE(opaque);
  for (auto b : opaque.bytes()) ASSERT_EQ(b, 0xFF);
}

TEST(Get1BitMask, CopiesOneBitRowsWhole) {
  // A row is 2 bytes of pixels and 2 spare ones. makeBitmap calls no pixel function for depths
  // below a whole byte, so the rows are filled by hand below.
  auto bits = makeBitmap(16, 1, 1, 1, 2);
  ASSERT_TRUE(bits);
  for (int y = 0; y < 16; ++y) {
    std::uint8_t* row = bits->bitmapData() + y * bits->bytesPerRow();
    row[0] = std::uint8_t(y);
    row[1] = std::uint8_t(0xF0 | y);
    row[2] = row[3] = 0xEE;  // spare bytes
  }
  Handle data = get1BitMaskFromBitmapImageRep(*bits, 16);
  ASSERT_TRUE(data);
  ASSERT_EQ(data.size(), 64u);
  for (int y = 0; y < 16; ++y) {
    EXPECT_EQ(data.data()[y * 2], y);
    EXPECT_EQ(data.data()[y * 2 + 1], 0xF0 | y);
    // The second plane starts at byte 32, after 16 rows of 2 bytes, and repeats the first.
    EXPECT_EQ(data.data()[32 + y * 2 + 1], 0xF0 | y);
  }
}

}  // namespace
}  // namespace glyphmint
