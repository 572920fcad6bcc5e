// TIFF: photometric interpretations and compressions from Pillow; associated
// alpha, 16-bit samples, tiles, orientations and CMYK profiles from libtiff
// itself.

#include <gtest/gtest.h>

#include <tiffio.h>

#include "tests/codecs/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::codecs_test {
namespace {

// Decodes small TIFF pictures and compares chosen pixels with the colours they should have. The
// pictures come two ways: ready files fetched by name through PillowFixture, and files that
// WriteTiff builds with libtiff from a TiffSpec. A built picture repeats a single pixel over its
// whole area, so reading any one position is enough to check a conversion. DecodeOnePixel joins
// those steps for the alpha, sample depth and profile tests: write, decode, read back. Tolerances
// are given per check, and are zero where no rounding is expected.
INSTANTIATE_TEST_SUITE_P(Tiff, PictureFiles,
                         ::testing::Values(PictureFile{"rgb.tif", 0}, PictureFile{"rgb-lzw.tif", 0},
                                           PictureFile{"rgb-deflate.tif", 0},
                                           PictureFile{"rgb-jpeg.tif", 8},
                                           PictureFile{"palette.tif", 0},
                                           // Unassociated alpha: colour within rounding.
                                           PictureFile{"rgba.tif", 2, true}),
                         PictureFileName);

class TiffOrientation : public ::testing::TestWithParam<int> {};

TEST_P(TiffOrientation, ComesOutUpright) {
  GLYPHMINT_REQUIRE_PILLOW();
  const DecodedImage image = Decode(PillowFixture("orient" + std::to_string(GetParam()) + ".tif"));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  // The expected size is the same for every parameter, so a file whose orientation swaps rows and
  // columns must come out with its sides swapped back.
  ExpectQuadrants(*bitmap, kPictureWidth, kPictureHeight, 0);
}

// Range leaves out its end, so the parameters are 1 to 8, the values the TIFF Orientation tag can
// take.
INSTANTIATE_TEST_SUITE_P(AllEight, TiffOrientation, ::testing::Range(1, 9));

TEST(TiffDecoder, GreyAndCmykBecomeRgb) {
  GLYPHMINT_REQUIRE_PILLOW();
  const DecodedImage grey = Decode(PillowFixture("grey.tif"));
  const BitmapImageRep* bitmap = DecodedBitmap(grey);
  ASSERT_NE(bitmap, nullptr);
  const Rgba c = kQuadrantColours[0];
  // Integer luma whose weights add up to 1000. The division truncates, so pure red would give
  // 76245 / 1000 = 76; the tolerance of 1 below allows a decoder that rounds differently.
  const int level = (299 * c.r + 587 * c.g + 114 * c.b) / 1000;
  EXPECT_TRUE(Near(PixelAt(*bitmap, 5, 5), {level, level, level, 255}, 1));

  const DecodedImage cmyk = Decode(PillowFixture("cmyk.tif"));
  bitmap = DecodedBitmap(cmyk);
  ASSERT_NE(bitmap, nullptr);
  const Rgba want[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {127, 127, 127, 255}};
  // Bit 0 of q picks the column and bit 1 the row, so want is listed left to right, then top to
  // bottom: q = 2 reads (10, 22), in the lower left.
  for (int q = 0; q < 4; ++q)
    EXPECT_TRUE(Near(PixelAt(*bitmap, (q & 1) ? 30 : 10, (q & 2) ? 22 : 7), want[q], 1)) << q;

  const DecodedImage greyAlpha = Decode(PillowFixture("grey-alpha.tif"));
  bitmap = DecodedBitmap(greyAlpha);
  ASSERT_NE(bitmap, nullptr);
  // Compared exactly: the grey goes to all three colour channels as it is, and the alpha must not
  // scale it.
  EXPECT_EQ(PixelAt(*bitmap, 3, 3), (Rgba{200, 200, 200, 96}));
}

// A TIFF written by libtiff from 8- or 16-bit contiguous samples.
struct TiffSpec {
  int width = 4, height = 4;
  // Counts the extra samples too, and pixel must hold exactly this many values, or the buffers
  // built from it will not match the row size libtiff expects.
  int samplesPerPixel = 3;
  int bitsPerSample = 8;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  // One entry for each sample beyond the colours of the photometric interpretation; left empty,
  // the tag is not written.
  std::vector<std::uint16_t> extraSamples;
  bool tiled = false;
  Bytes profile;
  // One pixel's samples, repeated over the image.
  std::vector<std::uint16_t> pixel;
};

// Returns the bytes of the finished file, or none if libtiff cannot open it for writing.
Bytes WriteTiff(const TiffSpec& picture) {
  testing::TempDir dir;
  const std::filesystem::path file = dir / "image.tif";
  TIFF* tiff = TIFFOpen(file.c_str(), "w");
  if (!tiff) return {};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, picture.samplesPerPixel);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, picture.bitsPerSample);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, picture.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // TIFFSetField is variadic, so an uncast size_t would not be converted to the type libtiff reads
  // for the count. The profile's length below needs its cast for the same reason, with 32 bits.
  if (!picture.extraSamples.empty())
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, std::uint16_t(picture.extraSamples.size()),
                 picture.extraSamples.data());
  if (!picture.profile.empty())
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(picture.profile.size()),
                 picture.profile.data());
  const std::size_t bytesPerSample = std::size_t(picture.bitsPerSample) / 8;
  // Builds a buffer of interleaved samples: a tile of 256 pixels with three 8-bit samples takes
  // 768 bytes.
  auto fill = [&](std::size_t pixels) {
    Bytes data;
    for (std::size_t i = 0; i < pixels; ++i)
      for (std::uint16_t s : picture.pixel) {
        if (bytesPerSample == 2) {
          data.push_back(std::uint8_t(s));  // host order: little-endian
          data.push_back(std::uint8_t(s >> 8));
        } else {
          data.push_back(std::uint8_t(s));
        }
      }
    return data;
  };
  if (picture.tiled) {
    // TIFF requires tile sides to be multiples of 16.
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    // Tiles at the right and bottom edges are stored whole, so one full buffer serves for all. A
    // 40 × 20 picture takes six: x = 0, 16, 32 and y = 0, 16.
    Bytes tile = fill(16 * 16);
    for (std::uint32_t y = 0; y < std::uint32_t(picture.height); y += 16)
      for (std::uint32_t x = 0; x < std::uint32_t(picture.width); x += 16)
        TIFFWriteTile(tiff, tile.data(), x, y, 0, 0);
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
    Bytes row = fill(std::size_t(picture.width));
    for (std::uint32_t y = 0; y < std::uint32_t(picture.height); ++y)
      TIFFWriteScanline(tiff, row.data(), y, 0);
  }
  // Closing writes out the directory and any pending data, so it has to come before the file is
  // read back.
  TIFFClose(tiff);
  return testing::readFile(file);
}

// The picture must be at least 2 × 2. If nothing was decoded the result has an alpha of -1, far
// from every alpha the tests expect, so the comparison fails.
Rgba DecodeOnePixel(const TiffSpec& picture) {
  const DecodedImage image = Decode(WriteTiff(picture));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  return bitmap ? PixelAt(*bitmap, 1, 1) : Rgba{-1, -1, -1, -1};
}

TEST(TiffAlpha, AssociatedAlphaIsUnpremultiplied) {
  TiffSpec picture;
  picture.samplesPerPixel = 4;
  picture.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
  picture.pixel = {100, 50, 25, 128};  // (200, 100, 50) at half opacity, premultiplied
  // Dividing by alpha gives 100 * 255 / 128 = 199.2, hence 199 and not the 200 it was made from.
  EXPECT_TRUE(Near(DecodeOnePixel(picture), {199, 100, 50, 128}, 1)) << DecodeOnePixel(picture);

  picture.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  picture.pixel = {200, 100, 50, 128};
  EXPECT_TRUE(Near(DecodeOnePixel(picture), {200, 100, 50, 128}, 1)) << DecodeOnePixel(picture);

  TiffSpec grey;
  grey.samplesPerPixel = 2;
  grey.photometric = PHOTOMETRIC_MINISBLACK;
  grey.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
  grey.pixel = {75, 96};
  // 75 * 255 / 96 = 199.2, so grey is divided by its alpha just as colour is.
  EXPECT_TRUE(Near(DecodeOnePixel(grey), {199, 199, 199, 96}, 1)) << DecodeOnePixel(grey);
  grey.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  grey.pixel = {200, 96};
  EXPECT_TRUE(Near(DecodeOnePixel(grey), {200, 200, 200, 96}, 1)) << DecodeOnePixel(grey);
}

TEST(TiffDecoder, ReadsSixteenBitSamplesAndTiles) {
  TiffSpec deep;
  deep.bitsPerSample = 16;
  // 0x8080 is 128 * 257, and 257 is the factor that takes 255 to 0xFFFF, so the middle sample
  // stands for 128 in 8 bits.
  deep.pixel = {0xFFFF, 0x8080, 0x0000};
  EXPECT_TRUE(Near(DecodeOnePixel(deep), {255, 128, 0, 255}, 1)) << DecodeOnePixel(deep);

  TiffSpec tiled;
  tiled.width = 40;
  tiled.height = 20;
  tiled.tiled = true;
  tiled.pixel = {10, 20, 30};
  const DecodedImage image = Decode(WriteTiff(tiled));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->pixelsWide(), 40);
  // The last pixel lies in the corner tile, of which the picture covers only 8 columns and 4 rows.
  EXPECT_EQ(PixelAt(*bitmap, 39, 19), (Rgba{10, 20, 30, 255}));
}

TEST(TiffColour, ProfilesAreConvertedIncludingCmyk) {
  GLYPHMINT_REQUIRE_PILLOW();
  const DecodedImage linear = Decode(PillowFixture("linear.tif"));
  const BitmapImageRep* bitmap = DecodedBitmap(linear);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_TRUE(Near(PixelAt(*bitmap, 8, 8), {188, 188, 188, 255}, 1)) << PixelAt(*bitmap, 8, 8);

  TiffSpec cmyk;
  cmyk.samplesPerPixel = 4;
  cmyk.photometric = PHOTOMETRIC_SEPARATED;
  cmyk.pixel = {0, 255, 255, 0};  // red without a profile
  EXPECT_TRUE(Near(DecodeOnePixel(cmyk), {255, 0, 0, 255}, 1));
  cmyk.profile = ConstantGreyCmykProfile();  // every ink mix is L* 50
  // The ink values are those that gave red above, so only the profile can turn them grey. L* 50 is
  // about 18% of white's luminance, which sRGB encodes as 119.
  EXPECT_TRUE(Near(DecodeOnePixel(cmyk), {119, 119, 119, 255}, 3)) << DecodeOnePixel(cmyk);
}

TEST(TiffDecoder, RespectsThePixelLimit) {
  TiffSpec picture;
  picture.width = 40;
  picture.height = 30;
  picture.pixel = {1, 2, 3};
  const Bytes bytes = WriteTiff(picture);
  // 40 * 30 is 1200 pixels: a limit equal to the picture's size still admits it, and one pixel
  // less refuses it.
  EXPECT_TRUE(Decode(bytes, {.maxPixels = 1200}));
  EXPECT_EQ(Decode(bytes, {.maxPixels = 1199}).status, DecodeStatus::kTooLarge);
}

}  // namespace
}  // namespace glyphmint::codecs_test
