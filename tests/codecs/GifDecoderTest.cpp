// GIF: the first frame on its logical screen, transparency, interlacing and
// huge screens; files from Pillow and from giflib's encoder.

#include <gtest/gtest.h>

#include <gif_lib.h>

#include <cstring>

#include "tests/codecs/CodecTestSupport.h"

namespace glyphmint::codecs_test {
namespace {

// These tests decode whole GIF files and compare single pixels of the resulting bitmap with
// expected colours. Pillow fixtures cover transparency and interlacing, while WriteGif builds
// small files in memory whose screen, frame position and frame count each test picks. Every
// decoded bitmap is checked for null before its pixels are read.
TEST(GifDecoder, FirstFrameWithItsTransparentIndex) {
  GLYPHMINT_REQUIRE_PILLOW();
  for (const char* file : {"transparent.gif", "interlaced.gif"}) {
    SCOPED_TRACE(file);
    const DecodedImage image = Decode(PillowFixture(file));
    const BitmapImageRep* bitmap = DecodedBitmap(image);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->pixelsWide(), kPictureWidth);
    ASSERT_EQ(bitmap->pixelsHigh(), kPictureHeight);
    const bool transparent = std::strcmp(file, "transparent.gif") == 0;
    for (int q = 0; q < 4; ++q) {
      // Bit 0 of q picks the right half and bit 1 the lower half, in the order of
      // kQuadrantColours: q = 2 samples (10, 22), bottom left.
      const Rgba got = PixelAt(*bitmap, (q & 1) ? 30 : 10, (q & 2) ? 22 : 7);
      if (q == 0 && transparent)
        EXPECT_EQ(got.a, 0);
      else
        EXPECT_EQ(got, kQuadrantColours[std::size_t(q)]) << "quadrant " << q;
    }
    // Every row of an interlaced file lands where it belongs.
    for (int y = 0; y < kPictureHeight; ++y)
      EXPECT_EQ(PixelAt(*bitmap, 39, y), kQuadrantColours[y < 15 ? 1 : 3]) << "row " << y;
  }
}

// Writes a GIF with giflib: a `screenWidth` × `screenHeight` screen and one
// frame of `frameWidth` × `frameHeight` at (left, top), every pixel index 1
// (white), index 0 black; `transparentIndex` -1 for none.
Bytes WriteGif(int screenWidth, int screenHeight, int left, int top, int frameWidth,
               int frameHeight, int transparentIndex = -1, bool secondFrame = false) {
  // giflib hands back the pointer given to EGifOpen as UserData, so the bytes collect in `out`.
  // Returning the full length reports success; giflib takes a short count as a failed write.
  struct Sink {
    static int Write(GifFileType* gif, const GifByteType* data, int length) {
      auto* out = static_cast<Bytes*>(gif->UserData);
      out->insert(out->end(), data, data + length);
      return length;
    }
  };
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, Sink::Write, &error);
  if (!gif) return {};
  GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  // Graphics control extensions belong to GIF89a. The version must be chosen before the screen
  // descriptor, since the header is written along with it.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screenWidth, screenHeight, 1, 0, map);
  // The control block has to come directly before the image it applies to, so it is written anew
  // for each frame.
  auto putFrame = [&](int index) {
    if (transparentIndex >= 0) {
      GraphicsControlBlock control{};
      control.TransparentColor = transparentIndex;
      GifByteType extension[4];
      const size_t length = EGifGCBToExtension(&control, extension);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension);
    }
    // With no local colour map, the frame's indices refer to the screen's map.
    EGifPutImageDesc(gif, left, top, frameWidth, frameHeight, false, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(frameWidth),
                                   static_cast<GifPixelType>(index));
    for (int y = 0; y < frameHeight; ++y) EGifPutLine(gif, line.data(), frameWidth);
  };
  putFrame(1);
  if (secondFrame) putFrame(0);
  // Closing writes the trailer and releases `gif`, so `out` is complete only from here on. The
  // colour map made above is freed separately.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(GifDecoder, PlacesTheFrameOnTheLogicalScreen) {
  const DecodedImage image = Decode(WriteGif(20, 16, 5, 6, 8, 4));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(bitmap->pixelsWide(), 20);
  ASSERT_EQ(bitmap->pixelsHigh(), 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) {
      // Left 5 plus width 8 and top 6 plus height 4 give columns 5 to 12 and rows 6 to 9.
      const bool inFrame = x >= 5 && x < 13 && y >= 6 && y < 10;
      // Uncovered screen is expected to be transparent, although the background index 0 is black
      // in the map.
      const Rgba want = inFrame ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 0};
      EXPECT_EQ(PixelAt(*bitmap, x, y), want) << x << ", " << y;
    }
}

TEST(GifDecoder, ClipsAFrameThatReachesPastTheScreen) {
  // The frame would span columns 6 to 13 and rows 8 to 15, so only columns 6 to 9 of the last two
  // rows remain visible.
  const DecodedImage image = Decode(WriteGif(10, 10, 6, 8, 8, 8));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->pixelsWide(), 10);
  EXPECT_EQ(PixelAt(*bitmap, 9, 9), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(PixelAt(*bitmap, 5, 9), (Rgba{0, 0, 0, 0}));
}

TEST(GifDecoder, TakesOnlyTheFirstFrame) {
  // The second frame covers the same area in black, so a white pixel shows that it was not drawn
  // over the first.
  const DecodedImage image = Decode(WriteGif(4, 4, 0, 0, 4, 4, -1, /*secondFrame=*/true));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(PixelAt(*bitmap, 2, 2), (Rgba{255, 255, 255, 255}));
}

TEST(GifDecoder, RefusesHugeScreensAndFrames) {
  // 65535 × 65535 is 2^32 pixels: refused before the frame is looked at.
  EXPECT_EQ(Decode(WriteGif(65535, 65535, 0, 0, 2, 2)).status, DecodeStatus::kTooLarge);
  // The screen has 1200 pixels: a limit of 1199 refuses it, and the next check shows that a limit
  // of exactly 1200 still accepts it.
  EXPECT_EQ(Decode(WriteGif(40, 30, 0, 0, 40, 30), {.maxPixels = 40 * 30 - 1}).status,
            DecodeStatus::kTooLarge);
  EXPECT_TRUE(Decode(WriteGif(40, 30, 0, 0, 40, 30), {.maxPixels = 40 * 30}));
  // A frame larger than the limit even where the screen is small.
  EXPECT_EQ(Decode(WriteGif(4, 4, 0, 0, 40, 30), {.maxPixels = 100}).status,
            DecodeStatus::kTooLarge);
}

}  // namespace
}  // namespace glyphmint::codecs_test
