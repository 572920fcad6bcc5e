// Decoding reduced: with a needed side, a large picture comes out as the
// alpha-weighted average of boxes of its full-size decode, whichever way its
// rows arrive (the PNG fast path, libpng in order and pass by pass, GIF
// passes, TIFF strips, stored orientations), and still stands for the full
// picture: native and logical size are the full size.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/codecs/CodecTestSupport.h"

namespace glyphmint::codecs_test {
namespace {

// The reference: each reduced pixel from its box of `full`, colour weighted
// by alpha, all in exact integers.
std::vector<Rgba> BoxAverage(const BitmapImageRep& full, int factor) {
  const int width = full.pixelsWide(), height = full.pixelsHigh();
  const int reducedWidth = (width + factor - 1) / factor;
  const int reducedHeight = (height + factor - 1) / factor;
  std::vector<Rgba> out;
  for (int by = 0; by < reducedHeight; ++by) {
    for (int bx = 0; bx < reducedWidth; ++bx) {
      std::uint64_t r = 0, g = 0, b = 0, a = 0, count = 0;
      for (int y = by * factor; y < std::min(height, (by + 1) * factor); ++y) {
        for (int x = bx * factor; x < std::min(width, (bx + 1) * factor); ++x) {
          const Rgba p = PixelAt(full, x, y);
          r += std::uint64_t(p.r * p.a), g += std::uint64_t(p.g * p.a);
          b += std::uint64_t(p.b * p.a), a += std::uint64_t(p.a), ++count;
        }
      }
      Rgba pixel{0, 0, 0, int((a + count / 2) / count)};
      if (a) pixel = {int((r + a / 2) / a), int((g + a / 2) / a), int((b + a / 2) / a), pixel.a};
      out.push_back(pixel);
    }
  }
  return out;
}

// A picture of `width` × `height` in `colorType` (8 or 16 bits), its samples
// from a fixed sequence: every colour, and alpha from 0 to full.
PngPicture NoisyPicture(int width, int height, int colorType, int bitDepth, bool interlaced) {
  PngPicture picture;
  picture.width = width, picture.height = height;
  picture.colorType = colorType, picture.bitDepth = bitDepth, picture.interlaced = interlaced;
  const int channels = colorType == 6 ? 4 : colorType == 2 ? 3 : colorType == 4 ? 2 : 1;
  const std::uint32_t top = bitDepth == 16 ? 65535 : 255;
  std::uint32_t state = 12345;
  for (int i = 0; i < width * height * channels; ++i) {
    state = state * 1103515245u + 12345u;
    picture.samples.push_back(std::uint16_t((state >> 8) % (top + 1)));
  }
  return picture;
}

struct Case {
  std::string name;
  Bytes bytes;
  std::uint32_t neededSide;
  int factor;
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      // 37 × 23 by 3: boxes cut short at the right and bottom edges.
      {"rgba fast path", EncodePng(NoisyPicture(37, 23, 6, 8, false)), 6, 3},
      {"rgb fast path", EncodePng(NoisyPicture(37, 23, 2, 8, false)), 6, 3},
      {"grey and alpha fast path", EncodePng(NoisyPicture(37, 23, 4, 8, false)), 6, 3},
      {"16-bit rgba through libpng", EncodePng(NoisyPicture(37, 23, 6, 16, false)), 6, 3},
      {"interlaced rgba, pass by pass", EncodePng(NoisyPicture(37, 23, 6, 8, true)), 6, 3},
      {"interlaced grey, pass by pass", EncodePng(NoisyPicture(29, 41, 0, 8, true)), 5, 4},
  };
  PngPicture palette = NoisyPicture(37, 23, 0, 8, false);
  palette.colorType = 3;
  for (auto& s : palette.samples) s = std::uint16_t(s % 4);
  palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 250};
  palette.transparency = {0, 128, 255, 40};
  cases.push_back({"palette with transparency", EncodePng(palette), 6, 3});
  if (PillowFixtures()) {
    // 40 × 30 by 5: whole boxes, so that every orientation reduces alike.
    for (const char* file :
         {"interlaced.gif", "transparent.gif", "rgba.tif", "rgb-lzw.tif", "grey.tif", "palette.tif",
          "orient2.tif", "orient3.tif", "orient6.tif", "orient8.tif"})
      cases.push_back({file, PillowFixture(file), 4, 5});
  }
  return cases;
}

TEST(ReducedDecode, IsTheBoxAverageOfTheFullDecode) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const DecodedImage full = Decode(c.bytes);
    const DecodedImage reduced = Decode(c.bytes, {.neededSide = c.neededSide});
    ASSERT_EQ(full.reps.size(), 1u);
    ASSERT_EQ(reduced.reps.size(), 1u);
    const auto& fullBitmap = dynamic_cast<const BitmapImageRep&>(*full.reps[0]);
    const auto& bitmap = dynamic_cast<const BitmapImageRep&>(*reduced.reps[0]);
    const int width = fullBitmap.pixelsWide(), height = fullBitmap.pixelsHigh();
    ASSERT_EQ(bitmap.pixelsWide(), (width + c.factor - 1) / c.factor);
    ASSERT_EQ(bitmap.pixelsHigh(), (height + c.factor - 1) / c.factor);
    EXPECT_EQ(bitmap.nativePixelsWide(), width);
    EXPECT_EQ(bitmap.nativePixelsHigh(), height);
    EXPECT_EQ(bitmap.size().width, float(width));
    EXPECT_EQ(reduced.size.height, float(height));
    const std::vector<Rgba> want = BoxAverage(fullBitmap, c.factor);
    int wrong = 0;
    for (int y = 0; y < bitmap.pixelsHigh(); ++y)
      for (int x = 0; x < bitmap.pixelsWide(); ++x) {
        const Rgba got = PixelAt(bitmap, x, y);
        const Rgba expected = want[std::size_t(y * bitmap.pixelsWide() + x)];
        if (got != expected && ++wrong <= 3)
          ADD_FAILURE() << "(" << x << ", " << y << "): " << got << " instead of " << expected;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ReducedDecode, KeepsTwiceTheNeededSideOnTheLargerSide) {
  const Bytes png = EncodePng(NoisyPicture(100, 30, 6, 8, false));
  struct Expected {
    std::uint32_t neededSide;
    int width, height;
  };
  for (const Expected& e : {Expected{0, 100, 30}, Expected{26, 100, 30}, Expected{25, 50, 15},
                            Expected{17, 50, 15}, Expected{16, 34, 10}, Expected{1, 2, 1}}) {
    SCOPED_TRACE(e.neededSide);
    const DecodedImage image = Decode(png, {.neededSide = e.neededSide});
    ASSERT_EQ(image.reps.size(), 1u);
    const auto& bitmap = dynamic_cast<const BitmapImageRep&>(*image.reps[0]);
    EXPECT_EQ(bitmap.pixelsWide(), e.width);
    EXPECT_EQ(bitmap.pixelsHigh(), e.height);
    EXPECT_EQ(bitmap.nativePixelsWide(), 100);
  }
}

}  // namespace
}  // namespace glyphmint::codecs_test
