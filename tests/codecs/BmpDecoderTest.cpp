// BMP: every header kind, depth and compression we read, written by hand so
// that each expected pixel is known; and the files that must give no image.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

#include "platform/core/LastError.h"
#include "tests/codecs/CodecTestSupport.h"

namespace glyphmint::codecs_test {
namespace {

constexpr int kW = 5, kH = 3;  // odd width: rows need padding

// Palette entries as stored (B, G, R, 0) for palette index i.
Bytes Palette(int count, int entrySize = 4) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    out.push_back(std::uint8_t(i * 40));        // blue
    out.push_back(std::uint8_t(255 - i * 20));  // green
    out.push_back(std::uint8_t(i * 7 + 3));     // red
    if (entrySize == 4) out.push_back(0);
  }
  return out;
}
Rgba PaletteColour(int i) {
  return {(i * 7 + 3) & 0xFF, (255 - i * 20) & 0xFF, (i * 40) & 0xFF, 255};
}

int Scale(int v, int max) { return int(std::lround(v * 255.0 / max)); }

struct BmpCase {
  const char* name;
  BmpPicture picture;
  std::function<Rgba(int x, int y)> expected;
};

std::vector<BmpCase> Cases() {
  std::vector<BmpCase> cases;
  auto index = [](int n) { return [n](int x, int y) { return std::uint32_t((x + 2 * y) % n); }; };
  for (int bits : {1, 4, 8}) {
    const int n = bits == 1 ? 2 : bits == 4 ? 16 : 11;
    BmpPicture s;
    s.width = kW, s.height = kH, s.bitsPerPixel = bits;
    s.palette = Palette(n);
    s.coloursUsed = bits == 8 ? std::uint32_t(n) : 0;  // a short palette, declared
    s.pixels = PackBmpRows(kW, kH, bits, false, index(n));
    cases.push_back({bits == 1   ? "Palette1"
                     : bits == 4 ? "Palette4"
                                 : "Palette8",
                     s, [n](int x, int y) { return PaletteColour((x + 2 * y) % n); }});
  }
  {
    BmpPicture s;  // OS/2 core header: 16-bit sizes, 3-byte palette entries
    s.headerSize = 12, s.width = kW, s.height = kH, s.bitsPerPixel = 8;
    s.palette = Palette(256, 3);
    s.pixels = PackBmpRows(kW, kH, 8, false, index(9));
    cases.push_back({"Core8", s, [](int x, int y) { return PaletteColour((x + 2 * y) % 9); }});
  }
  auto rgb555 = [](int x, int y) { return std::uint32_t((x * 6) << 10 | (y * 9) << 5 | 31); };
  {
    BmpPicture s;
    s.width = kW, s.height = kH, s.bitsPerPixel = 16;
    s.pixels = PackBmpRows(kW, kH, 16, false, rgb555);
    cases.push_back({"Rgb555", s, [](int x, int y) {
                       return Rgba{Scale(x * 6, 31), Scale(y * 9, 31), 255, 255};
                     }});
  }
  {
    BmpPicture s;  // 5-6-5 through BI_BITFIELDS masks after a 40-byte header
    s.width = kW, s.height = kH, s.bitsPerPixel = 16, s.compression = 3;
    s.masks = {0xF800, 0x07E0, 0x001F};
    s.pixels = PackBmpRows(kW, kH, 16, false, [](int x, int y) {
      return std::uint32_t((x * 7) << 11 | (y * 30) << 5 | 5);
    });
    cases.push_back({"Bitfields565", s, [](int x, int y) {
                       return Rgba{Scale(x * 7, 31), Scale(y * 30, 63), Scale(5, 31), 255};
                     }});
  }
  auto bgr = [](int x, int y) { return std::uint32_t((x * 50) << 16 | (y * 80) << 8 | 200); };
  auto bgrColour = [](int x, int y) { return Rgba{x * 50, y * 80, 200, 255}; };
  {
    BmpPicture s;
    s.width = kW, s.height = kH, s.bitsPerPixel = 24;
    s.pixels = PackBmpRows(kW, kH, 24, false, bgr);
    cases.push_back({"Rgb24", s, bgrColour});
    s.height = -kH;  // rows top down
    s.pixels = PackBmpRows(kW, kH, 24, true, bgr);
    cases.push_back({"Rgb24TopDown", s, bgrColour});
  }
  {
    BmpPicture s;  // BI_RGB 32: the fourth byte is reserved, the image opaque
    s.width = kW, s.height = kH, s.bitsPerPixel = 32;
    s.pixels =
        PackBmpRows(kW, kH, 32, false, [&](int x, int y) { return bgr(x, y) | 0x12000000u; });
    cases.push_back({"Rgb32", s, bgrColour});
  }
  auto withAlpha = [&](int x, int y) { return bgr(x, y) | std::uint32_t(x * 60) << 24; };
  {
    BmpPicture s;  // v5 header with an alpha mask
    s.headerSize = 124, s.width = kW, s.height = kH, s.bitsPerPixel = 32, s.compression = 3;
    s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
    s.pixels = PackBmpRows(kW, kH, 32, false, withAlpha);
    cases.push_back({"V5Alpha", s, [](int x, int y) { return Rgba{x * 50, y * 80, 200, x * 60}; }});
    // The same with every alpha 0: meant opaque.
    s.pixels = PackBmpRows(kW, kH, 32, false, bgr);
    cases.push_back({"V5ZeroAlpha", s, bgrColour});
    // BI_ALPHABITFIELDS: four masks after a 40-byte header.
    s.headerSize = 40, s.compression = 6;
    s.pixels = PackBmpRows(kW, kH, 32, false, withAlpha);
    cases.push_back({"AlphaBitfields", s, [](int x, int y) {
                       return Rgba{x * 50, y * 80, 200, x * 60};
                     }});
  }
  return cases;
}

void PrintTo(const BmpCase& c, std::ostream* out) { *out << c.name; }

class BmpFormats : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpFormats, DecodeToTheExpectedRGBA) {
  const BmpCase& c = GetParam();
  const DecodedImage image = Decode(EncodeBmp(c.picture));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(bitmap->pixelsWide(), kW);
  ASSERT_EQ(bitmap->pixelsHigh(), kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      EXPECT_EQ(PixelAt(*bitmap, x, y), c.expected(x, y)) << "pixel " << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P(HandWritten, BmpFormats, ::testing::ValuesIn(Cases()),
                         [](const auto& test) { return std::string(test.param.name); });

// RLE: a bitmap of 6 × 4 (bottom row first in the data).
BmpPicture Rle(std::uint32_t compression, Bytes data) {
  BmpPicture s;
  s.width = 6, s.height = 4, s.bitsPerPixel = compression == 1 ? 8 : 4, s.compression = compression;
  s.palette = Palette(16);
  s.pixels = std::move(data);
  return s;
}

TEST(BmpRle, RunsEscapesAndSkippedPixels) {
  // Bottom row: a run of three 1s, then absolute 2 3 4 (padded), end of
  // line. The next row ends at once. Then a move by (2, 1), from the start
  // of the third row to the top row, and a run of two 5s; end of bitmap.
  const Bytes data = {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 0, 0, 2, 2, 1, 2, 5, 0, 1};
  const DecodedImage image = Decode(EncodeBmp(Rle(1, data)));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  const Rgba clear{0, 0, 0, 0};
  // Rows from the top.
  const int want[4][6] = {{-1, -1, 5, 5, -1, -1},
                          {-1, -1, -1, -1, -1, -1},
                          {-1, -1, -1, -1, -1, -1},
                          {1, 1, 1, 2, 3, 4}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(PixelAt(*bitmap, x, y), want[y][x] < 0 ? clear : PaletteColour(want[y][x]))
          << x << ", " << y;
}

TEST(BmpRle, FourBitRunsAlternateTheirTwoIndices) {
  // A run of 5 alternating 1 and 2; absolute 3 pixels 3 4 5 (two bytes).
  const Bytes data = {5, 0x12, 0, 3, 0x34, 0x50, 0, 1};
  const DecodedImage image = Decode(EncodeBmp(Rle(2, data)));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  const int want[6] = {1, 2, 1, 2, 1, 3};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(PixelAt(*bitmap, x, 3), PaletteColour(want[x])) << x;
  // The rest of the absolute run wraps to nothing: it ran past the row.
  EXPECT_EQ(PixelAt(*bitmap, 0, 2).a, 0);
}

// Pictures larger than one read of the input: uncompressed rows in several
// bands, bottom up and top down, and run-length data longer than the reading
// buffer; every pixel lands where it belongs.
TEST(BmpDecoder, PicturesLargerThanOneReadKeepEveryPixelInPlace) {
  auto colour = [](int x, int y) {
    return std::uint32_t((x * 7) ^ (y * 131) ^ (x * y)) & 0xFFFFFF;
  };
  for (const bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top down" : "bottom up");
    constexpr int kWide = 700, kTall = 600;  // 1.2 MB of rows
    BmpPicture s;
    s.width = kWide, s.height = topDown ? -kTall : kTall, s.bitsPerPixel = 24;
    s.pixels = PackBmpRows(kWide, kTall, 24, topDown, colour);
    const DecodedImage image = Decode(EncodeBmp(s));
    const BitmapImageRep* bitmap = DecodedBitmap(image);
    ASSERT_NE(bitmap, nullptr);
    int wrong = 0;
    for (int y = 0; y < kTall; ++y)
      for (int x = 0; x < kWide; ++x) {
        const std::uint32_t v = colour(x, y);
        const Rgba want{int(v >> 16), int((v >> 8) & 0xFF), int(v & 0xFF), 255};
        if (PixelAt(*bitmap, x, y) != want && ++wrong <= 3)
          ADD_FAILURE() << x << ", " << y << ": " << PixelAt(*bitmap, x, y) << " not " << want;
      }
    EXPECT_EQ(wrong, 0);
  }

  // RLE8: each row one literal run of 255 indices, then end of row; rows of
  // 260 bytes, 300 of them, bottom row first.
  constexpr int kRleWide = 255, kRleTall = 300;
  Bytes data;
  for (int row = 0; row < kRleTall; ++row) {
    data.push_back(0), data.push_back(kRleWide);
    for (int x = 0; x < kRleWide; ++x) data.push_back(std::uint8_t((x + row) % 11));
    data.push_back(0);  // padding to an even count
    data.push_back(0), data.push_back(0);
  }
  data.push_back(0), data.push_back(1);
  BmpPicture rle;
  rle.width = kRleWide, rle.height = kRleTall, rle.bitsPerPixel = 8, rle.compression = 1;
  rle.palette = Palette(11);
  rle.pixels = data;
  const DecodedImage image = Decode(EncodeBmp(rle));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  int wrong = 0;
  for (int y = 0; y < kRleTall; ++y)
    for (int x = 0; x < kRleWide; ++x)
      if (PixelAt(*bitmap, x, y) != PaletteColour((x + kRleTall - 1 - y) % 11) && ++wrong <= 3)
        ADD_FAILURE() << x << ", " << y;
  EXPECT_EQ(wrong, 0);
}

TEST(BmpDecoder, ReadsPillowFiles) {
  GLYPHMINT_REQUIRE_PILLOW();
  for (const char* file : {"rgb24.bmp", "palette8.bmp"}) {
    SCOPED_TRACE(file);
    const DecodedImage image = Decode(PillowFixture(file));
    const BitmapImageRep* bitmap = DecodedBitmap(image);
    ASSERT_NE(bitmap, nullptr);
    ExpectQuadrants(*bitmap, kPictureWidth, kPictureHeight, 0);
  }
}

TEST(BmpDecoder, GivesNoImageForMalformedFiles) {
  BmpPicture base;
  base.width = kW, base.height = kH, base.bitsPerPixel = 24;
  base.pixels = PackBmpRows(kW, kH, 24, false, [](int, int) { return 0x102030u; });
  ASSERT_TRUE(Decode(EncodeBmp(base)));

  auto variant = [&](auto change) {
    BmpPicture s = base;
    change(s);
    return EncodeBmp(s);
  };
  constexpr DecodeStatus kCorrupt = DecodeStatus::kCorrupt;
  constexpr DecodeStatus kUnsupported = DecodeStatus::kUnsupported;
  struct Bad {
    const char* why;
    Bytes bytes;
    DecodeStatus reason;
  };
  const Bad bad[] = {
      {"height -2^31", variant([](BmpPicture& s) { s.height = INT_MIN; }), kCorrupt},
      {"zero width", variant([](BmpPicture& s) { s.width = 0; }), kCorrupt},
      {"negative width", variant([](BmpPicture& s) { s.width = -5; }), kCorrupt},
      {"2 bits a pixel", variant([](BmpPicture& s) { s.bitsPerPixel = 2; }), kUnsupported},
      {"embedded JPEG", variant([](BmpPicture& s) { s.compression = 4; }), kUnsupported},
      {"RLE8 with 24 bits", variant([](BmpPicture& s) { s.compression = 1; }), kUnsupported},
      {"RLE top down", variant([](BmpPicture& s) {
         s = Rle(1, {2, 1, 0, 1});
         s.height = -4;
       }),
       kUnsupported},
      {"RLE without end", variant([](BmpPicture& s) {
         s = Rle(1, {2, 1, 2, 1});
       }),
       kCorrupt},
      {"RLE literal past the end", variant([](BmpPicture& s) {
         s = Rle(1, {0, 9, 1, 2});
       }),
       kCorrupt},
      {"RLE delta cut", variant([](BmpPicture& s) {
         s = Rle(1, {0, 2, 1});
       }),
       kCorrupt},
      {"rows missing", variant([](BmpPicture& s) { s.pixels.resize(s.pixels.size() - 1); }),
       kCorrupt},
      {"huge", variant([](BmpPicture& s) { s.width = 1 << 20, s.height = 1 << 20; }),
       DecodeStatus::kTooLarge},
      {"header size 200 (not taken for a BMP)", variant([](BmpPicture& s) { s.headerSize = 200; }),
       DecodeStatus::kUnknownFormat},
  };
  for (const Bad& b : bad) EXPECT_EQ(Decode(b.bytes).status, b.reason) << b.why;

  // The causes recorded say where the data ends and what the limit is.
  struct Cause {
    const char* why;
    Bytes bytes;
    int code;
    const char* says;
  };
  Bytes rowsCut = EncodeBmp(base);
  rowsCut.resize(rowsCut.size() - 3);
  const std::vector<Cause> causes = {
      {"rows cut", rowsCut, kFailureTruncated, "rows of 16 need more"},
      {"RLE without end", EncodeBmp(Rle(1, {2, 1, 2, 1})), kFailureTruncated, "in row 0"},
      {"RLE literal past the end", EncodeBmp(Rle(1, {0, 0, 0, 9, 1, 2})), kFailureTruncated,
       "in row 1"},
      {"huge", variant([](BmpPicture& b) { b.width = 1 << 20, b.height = 1 << 20; }),
       kFailureTooLarge, "1048576 x 1048576 pixels is beyond the limit of 268435456"},
  };
  for (const Cause& c : causes) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(Decode(c.bytes));
    EXPECT_EQ(GetLastError().code, c.code);
    EXPECT_NE(GetLastError().text.find(c.says), std::string::npos) << GetLastError().text;
  }

  // A pixel offset past the end of the file, with and without a palette
  // before it (which must then not be read past the end either).
  BmpPicture indexed = base;
  indexed.bitsPerPixel = 8;
  indexed.palette = Palette(256);
  indexed.pixels = PackBmpRows(kW, kH, 8, false, [](int, int) { return 1u; });
  for (const BmpPicture& picture : {base, indexed}) {
    Bytes offset = EncodeBmp(picture);
    ASSERT_TRUE(Decode(offset));
    offset[10] = 0xFF, offset[11] = 0xFF, offset[12] = 0xFF, offset[13] = 0x7F;
    EXPECT_EQ(Decode(offset).status, DecodeStatus::kCorrupt) << picture.bitsPerPixel << " bits";
    // Cut inside the palette as well (a copy of exactly that size, so that
    // the sanitizer sees any read past it).
    if (picture.palette.empty()) continue;
    const Bytes cut(offset.begin(), offset.begin() + 14 + 40 + 100);
    EXPECT_EQ(Decode(cut).status, DecodeStatus::kCorrupt) << "palette cut";
  }
}

TEST(BmpDecoder, IndicesPastThePaletteShowBlack) {
  BmpPicture s;
  s.width = 2, s.height = 1, s.bitsPerPixel = 8, s.coloursUsed = 2;
  s.palette = Palette(2);
  s.pixels = {1, 200, 0, 0};
  const DecodedImage image = Decode(EncodeBmp(s));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(PixelAt(*bitmap, 0, 0), PaletteColour(1));
  EXPECT_EQ(PixelAt(*bitmap, 1, 0), (Rgba{0, 0, 0, 255}));
}

}  // namespace
}  // namespace glyphmint::codecs_test
