// Decoding reduced: with a needed side, a large picture comes out as the
// alpha-weighted average of boxes of its full-size decode, whichever way its
// rows arrive (the PNG fast path, libpng in order and pass by pass, GIF
// passes, TIFF rows, strips and tiles, stored orientations, BMP rows bottom
// up and run-length codes, ICO entries and their masks), and still stands for
// the full picture: native and logical size are the full size. Read from a
// file, piece by piece, every picture decodes to the pixels its bytes give
// in memory, and a cut file gets the same verdict as its cut bytes.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/codecs/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::codecs_test {
namespace {

// The reference: each reduced pixel from its box of `full`, colour weighted
// by alpha, all in exact integers.
std::vector<Rgba> BoxAverage(const BitmapImageRep& full, int factor) {
  // The divisions round up, so a box cut short by the right or bottom edge still gives a pixel. 37
  // × 23 by 3 gives 13 × 8: the last column's boxes cover only x = 36, and the last row's only y =
  // 21 and 22.
  const int width = full.pixelsWide(), height = full.pixelsHigh();
  const int reducedWidth = (width + factor - 1) / factor;
  const int reducedHeight = (height + factor - 1) / factor;
  std::vector<Rgba> out;
  for (int by = 0; by < reducedHeight; ++by) {
    for (int bx = 0; bx < reducedWidth; ++bx) {
      std::uint64_t r = 0, g = 0, b = 0, a = 0, count = 0;
      // The std::min clips the box to the picture. Every box starts inside the picture, so count
      // is at least 1 by the time it divides.
      for (int y = by * factor; y < std::min(height, (by + 1) * factor); ++y) {
        for (int x = bx * factor; x < std::min(width, (bx + 1) * factor); ++x) {
          // A fully transparent pixel adds nothing to the colour sums but still counts towards the
          // alpha average, so its hidden colour can't leak into the result.
          const Rgba p = PixelAt(full, x, y);
          r += std::uint64_t(p.r * p.a), g += std::uint64_t(p.g * p.a);
          b += std::uint64_t(p.b * p.a), a += std::uint64_t(p.a), ++count;
        }
      }
      // Adding half the divisor before dividing rounds to nearest. Alpha is averaged over the
      // pixels really in the box, not over factor × factor, so cut boxes don't fade at the edges.
      Rgba pixel{0, 0, 0, int((a + count / 2) / count)};
      // Colour is divided by the alpha sum, not by the pixel count. Red 255 at alpha 255 beside
      // red 0 at alpha 51 gives r = 65025 and a = 306, so (65025 + 153) / 306 = 213, where a plain
      // average would give about 128. With a zero alpha sum the division is skipped and the pixel
      // stays 0, 0, 0, 0.
      if (a) pixel = {int((r + a / 2) / a), int((g + a / 2) / a), int((b + a / 2) / a), pixel.a};
      out.push_back(pixel);
    }
  }
  return out;
}

// A picture of `width` × `height` in `colourType` (8 or 16 bits), its samples
// from a fixed sequence: every colour, and alpha from 0 to full.
PngPicture NoisyPicture(int width, int height, int colourType, int bitDepth, bool interlaced) {
  PngPicture picture;
  picture.width = width, picture.height = height;
  picture.colourType = colourType, picture.bitDepth = bitDepth, picture.interlaced = interlaced;
  const int channels = colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
  const std::uint32_t top = bitDepth == 16 ? 65535 : 255;
  std::uint32_t state = 12345;
  for (int i = 0; i < width * height * channels; ++i) {
    state = state * 1103515245u + 12345u;
    picture.samples.push_back(std::uint16_t((state >> 8) % (top + 1)));
  }
  return picture;
}

// A TIFF of `width` × `height` written by libtiff in strips of
// `rowsPerStrip` rows (0: tiles of 16 × 16), its samples from a fixed
// sequence; associated alpha never below its colour.
struct TiffPicture {
  int width = 37, height = 23;
  int samplesPerPixel = 3, bitsPerSample = 8;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t predictor = 1;
  // 0 leaves the extra-samples tag unwritten, so every sample counts as colour.
  std::uint16_t extraSample = 0;  // with samplesPerPixel one above the colour's
  // The default is cut down to the height when written, which makes one strip; 0 selects tiles
  // instead.
  std::uint32_t rowsPerStrip = 0xFFFFFFFF;
  std::uint16_t jpegColourMode = 0;  // JPEGCOLORMODE_RGB for YCbCr JPEG from RGB
};

Bytes EncodeTiff(const TiffPicture& p) {
  testing::TempDir dir;
  const std::filesystem::path file = dir / "picture.tif";
  TIFFSetWarningHandler(nullptr);  // the legacy deflate code is written on purpose
  TIFF* tiff = TIFFOpen(file.c_str(), "w");
  if (!tiff) return {};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, p.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, p.compression);
  if (p.predictor != 1) TIFFSetField(tiff, TIFFTAG_PREDICTOR, p.predictor);
  if (p.jpegColourMode) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, p.jpegColourMode);
  if (p.extraSample) TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &p.extraSample);
  const int levels = 1 << p.bitsPerSample;
  std::vector<std::uint16_t> colormap;
  if (p.photometric == PHOTOMETRIC_PALETTE) {
    for (int i = 0; i < 3 * levels; ++i) colormap.push_back(std::uint16_t(unsigned(i) * 40503u));
    TIFFSetField(tiff, TIFFTAG_COLORMAP, colormap.data(), colormap.data() + levels,
                 colormap.data() + 2 * levels);
  }
  const int tile = 16;
  const bool tiled = p.rowsPerStrip == 0;
  if (tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                 std::min(std::uint32_t(p.rowsPerStrip), std::uint32_t(p.height)));
  }
  // Samples of one row (or, tiled, of a row of tiles) packed as stored.
  const int spanWidth = tiled ? (p.width + tile - 1) / tile * tile : p.width;
  const std::size_t rowBytes =
      (std::size_t(spanWidth) * std::size_t(p.samplesPerPixel * p.bitsPerSample) + 7) / 8;
  std::uint32_t state = 2024;
  auto next = [&](int top) {
    state = state * 1103515245u + 12345u;
    return int((state >> 8) % unsigned(top + 1));
  };
  std::vector<std::uint8_t> rows;
  const int maximum = levels - 1;
  for (int y = 0; y < p.height; ++y) {
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (int x = 0; x < spanWidth; ++x) {
      std::vector<int> samples(std::size_t(p.samplesPerPixel));
      for (int& v : samples) v = next(maximum);
      if (p.extraSample == EXTRASAMPLE_ASSOCALPHA)
        for (int c = 0; c + 1 < p.samplesPerPixel; ++c)
          samples[std::size_t(c)] = samples[std::size_t(c)] * samples.back() / maximum;
      for (int c = 0; c < p.samplesPerPixel; ++c) {
        const std::size_t bit = std::size_t((x * p.samplesPerPixel + c) * p.bitsPerSample);
        const unsigned v = unsigned(samples[std::size_t(c)]);
        if (p.bitsPerSample == 16) {
          const std::uint16_t word = std::uint16_t(v);
          std::memcpy(&row[bit / 8], &word, 2);  // host order, as libtiff takes it
        } else {
          row[bit / 8] |= std::uint8_t(v << (8 - std::size_t(p.bitsPerSample) - bit % 8));
        }
      }
    }
    rows.insert(rows.end(), row.begin(), row.end());
  }
  bool ok = true;
  if (tiled) {
    const std::size_t tileRow = std::size_t(tile * p.samplesPerPixel * p.bitsPerSample / 8);
    std::vector<std::uint8_t> buffer(tileRow * tile);
    for (int ty = 0; ty < p.height; ty += tile)
      for (int tx = 0; tx < spanWidth; tx += tile) {
        std::fill(buffer.begin(), buffer.end(), 0);
        for (int y = ty; y < std::min(p.height, ty + tile); ++y)
          std::memcpy(&buffer[std::size_t(y - ty) * tileRow],
                      &rows[std::size_t(y) * rowBytes + std::size_t(tx / tile) * tileRow], tileRow);
        ok = ok &&
             TIFFWriteTile(tiff, buffer.data(), std::uint32_t(tx), std::uint32_t(ty), 0, 0) >= 0;
      }
  } else {
    for (int y = 0; y < p.height; ++y)
      ok =
          ok && TIFFWriteScanline(tiff, &rows[std::size_t(y) * rowBytes], std::uint32_t(y), 0) >= 0;
  }
  TIFFClose(tiff);
  return ok ? testing::readFile(file) : Bytes{};
}

// `factor` is the reduction expected for `neededSide`, stated by hand so that the test checks the
// decoder's choice too: 37 / (2 * 6) gives 3, and 41 / (2 * 5) gives 4.
struct Case {
  std::string name;
  Bytes bytes;
  std::uint32_t neededSide;
  int factor;
};

// Pixel values of a fixed sequence, for BMP rows.
std::uint32_t Noise(int x, int y) {
  std::uint32_t v = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u;
  v ^= v >> 13;
  return v * 1274126177u;
}

// An icon directory of one DIB entry of `width` × `height` at 32 bits:
// colour rows from `colour`, then AND mask rows from `masked`.
Bytes IconOfOneDib(int width, int height, std::uint32_t (*colour)(int, int),
                   bool (*masked)(int, int)) {
  BmpPicture dib;
  dib.width = width, dib.height = 2 * height, dib.bitsPerPixel = 32;
  dib.pixels = PackBmpRows(width, height, 32, false, colour);
  const Bytes mask = PackBmpRows(width, height, 1, false,
                                 [masked](int x, int y) { return masked(x, y) ? 1u : 0u; });
  dib.pixels.insert(dib.pixels.end(), mask.begin(), mask.end());
  const Bytes entry = EncodeDib(dib);
  Bytes out = {0, 0, 1, 0, 1, 0, std::uint8_t(width), std::uint8_t(height), 0, 0, 1, 0, 32, 0};
  for (const std::uint32_t v : {std::uint32_t(entry.size()), 22u})
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

// BMP and ICO: rows bottom up and top down, palettes, bitfields with alpha,
// run-length codes (rows arrive bottom up, some skipped), icon masks, and a
// picture of several bands of reading.
void AddBmpCases(std::vector<Case>& cases) {
  BmpPicture rgb;
  rgb.width = 37, rgb.height = 23, rgb.bitsPerPixel = 24;
  rgb.pixels = PackBmpRows(37, 23, 24, false, Noise);
  cases.push_back({"bmp 24-bit bottom up", EncodeBmp(rgb), 6, 3});
  BmpPicture alpha;
  alpha.headerSize = 108, alpha.width = 37, alpha.height = -23, alpha.bitsPerPixel = 32;
  alpha.compression = 3, alpha.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
  alpha.pixels = PackBmpRows(37, 23, 32, true, Noise);
  cases.push_back({"bmp 32-bit bitfields with alpha, top down", EncodeBmp(alpha), 6, 3});
  BmpPicture indexed;
  indexed.width = 37, indexed.height = 23, indexed.bitsPerPixel = 4;
  for (int i = 0; i < 16; ++i)
    indexed.palette.insert(indexed.palette.end(), {std::uint8_t(i * 16), std::uint8_t(255 - i * 9),
                                                   std::uint8_t(i * 5), 0});
  indexed.pixels = PackBmpRows(37, 23, 4, false, [](int x, int y) { return Noise(x, y) % 16; });
  cases.push_back({"bmp 4-bit palette", EncodeBmp(indexed), 6, 3});
  BmpPicture rle = indexed;
  rle.bitsPerPixel = 8, rle.compression = 1, rle.pixels.clear();
  for (int row = 0; row < 23; ++row) {
    if (row % 6 == 5) {  // a move up two rows and right
      rle.pixels.insert(rle.pixels.end(), {0, 2, 3, 2});
      row += 1;
    }
    rle.pixels.insert(rle.pixels.end(), {std::uint8_t(5 + row % 7), std::uint8_t(row % 16)});
    rle.pixels.insert(rle.pixels.end(), {0, 3, std::uint8_t(row % 13), 7, 2, 0, 0, 0});
  }
  rle.pixels.insert(rle.pixels.end(), {0, 1});
  cases.push_back({"bmp rle8 with moves", EncodeBmp(rle), 6, 3});
  cases.push_back({"ico 32-bit with alpha",
                   IconOfOneDib(37, 23, Noise, [](int x, int) { return x % 3 == 0; }), 6, 3});
  cases.push_back({"ico 32-bit without alpha, through its mask",
                   IconOfOneDib(
                       37, 23, [](int x, int y) { return Noise(x, y) & 0xFFFFFF; },
                       [](int x, int y) { return (x + y) % 4 == 0; }),
                   6, 3});
  BmpPicture large = rgb;  // 1.2 MB of rows: more than one read
  large.width = 700, large.height = 600;
  large.pixels = PackBmpRows(700, 600, 24, false, Noise);
  cases.push_back({"bmp 24-bit of several bands", EncodeBmp(large), 50, 7});
}

// `bytes` decoded from a file.
DecodedImage DecodeFromFile(const Bytes& bytes, const DecodeLimits& limits = {}) {
  testing::TempDir dir;
  const std::filesystem::path file = dir / "picture";
  testing::writeFile(file, bytes);
  return LoadImageFromFile(file.string(), limits);
}

// The pixels of a decode of one bitmap, with its size and native size first.
std::vector<int> PixelsOf(const DecodedImage& image) {
  if (image.reps.size() != 1) return {};
  const auto& bitmap = dynamic_cast<const BitmapImageRep&>(*image.reps[0]);
  std::vector<int> out = {bitmap.pixelsWide(), bitmap.pixelsHigh(), bitmap.nativePixelsWide(),
                          bitmap.nativePixelsHigh()};
  for (int y = 0; y < bitmap.pixelsHigh(); ++y)
    for (int x = 0; x < bitmap.pixelsWide(); ++x) {
      const Rgba p = PixelAt(bitmap, x, y);
      out.insert(out.end(), {p.r, p.g, p.b, p.a});
    }
  return out;
}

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
  palette.colourType = 3;
  for (auto& s : palette.samples) s = std::uint16_t(s % 4);
  palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 250};
  palette.transparency = {0, 128, 255, 40};
  cases.push_back({"palette with transparency", EncodePng(palette), 6, 3});
  // TIFF: strips read a row at a time (one strip or several, each codec that
  // reads that way), and the layouts read a band at a time (tiles, JPEG).
  TiffPicture rgba;
  rgba.samplesPerPixel = 4, rgba.extraSample = EXTRASAMPLE_UNASSALPHA;
  rgba.compression = COMPRESSION_ADOBE_DEFLATE, rgba.predictor = 2;
  TiffPicture associated = rgba;
  associated.extraSample = EXTRASAMPLE_ASSOCALPHA, associated.compression = COMPRESSION_LZW;
  TiffPicture deep;
  deep.bitsPerSample = 16, deep.compression = COMPRESSION_PACKBITS, deep.rowsPerStrip = 5;
  TiffPicture deepAlpha = rgba;
  deepAlpha.bitsPerSample = 16, deepAlpha.compression = COMPRESSION_ZSTD;
  TiffPicture greyAlpha;
  greyAlpha.samplesPerPixel = 2, greyAlpha.photometric = PHOTOMETRIC_MINISBLACK;
  greyAlpha.extraSample = EXTRASAMPLE_UNASSALPHA;
  TiffPicture white;
  white.samplesPerPixel = 1, white.bitsPerSample = 4, white.photometric = PHOTOMETRIC_MINISWHITE;
  white.compression = COMPRESSION_LZW, white.rowsPerStrip = 7;
  TiffPicture fax = white;
  fax.bitsPerSample = 1, fax.compression = COMPRESSION_CCITTFAX4;
  TiffPicture indexed;
  indexed.samplesPerPixel = 1, indexed.bitsPerSample = 2, indexed.photometric = PHOTOMETRIC_PALETTE;
  indexed.compression = COMPRESSION_DEFLATE;
  TiffPicture cmyk;
  cmyk.samplesPerPixel = 4, cmyk.photometric = PHOTOMETRIC_SEPARATED;
  TiffPicture tiled = rgba;
  tiled.rowsPerStrip = 0;
  TiffPicture jpeg;
  jpeg.width = 40, jpeg.height = 32, jpeg.photometric = PHOTOMETRIC_YCBCR;
  jpeg.compression = COMPRESSION_JPEG, jpeg.jpegColourMode = JPEGCOLORMODE_RGB;
  jpeg.rowsPerStrip = 16;
  for (const auto& [name, picture] : std::vector<std::pair<std::string, TiffPicture>>{
           {"tiff rgba deflate with predictor, one strip", rgba},
           {"tiff associated rgba lzw, one strip", associated},
           {"tiff 16-bit rgb packbits in strips", deep},
           {"tiff 16-bit rgba zstd, one strip", deepAlpha},
           {"tiff grey and alpha, one strip", greyAlpha},
           {"tiff 4-bit min-is-white lzw in strips", white},
           {"tiff bilevel group 4 in strips", fax},
           {"tiff 2-bit palette deflate, one strip", indexed},
           {"tiff cmyk, one strip", cmyk},
           {"tiff rgba in tiles", tiled},
           {"tiff ycbcr jpeg in strips", jpeg}}) {
    cases.push_back({name, EncodeTiff(picture), 6, 3});
  }
  AddBmpCases(cases);
  if (PillowFixtures()) {
    // 40 × 30 by 5: whole boxes, so that every orientation reduces alike.
    for (const char* file :
         {"interlaced.gif", "transparent.gif", "rgba.tif", "rgb-lzw.tif", "grey.tif", "palette.tif",
          "orient2.tif", "orient3.tif", "orient6.tif", "orient8.tif"})
      cases.push_back({file, PillowFixture(file), 4, 5});
    // 300 × 300 by 5, its data read in several pieces from a file.
    cases.push_back({"noisy.gif", PillowFixture("noisy.gif"), 30, 5});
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

    // From a file, full size and reduced: the same pixels.
    EXPECT_TRUE(PixelsOf(DecodeFromFile(c.bytes)) == PixelsOf(full));
    EXPECT_TRUE(PixelsOf(DecodeFromFile(c.bytes, {.neededSide = c.neededSide})) ==
                PixelsOf(reduced));
  }
}

TEST(ReducedDecode, CutFilesGetTheVerdictOfTheirCutBytes) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (const std::size_t length :
         {std::size_t(30), c.bytes.size() / 3, c.bytes.size() / 2, c.bytes.size() - 1}) {
      SCOPED_TRACE(length);
      const Bytes cut(c.bytes.begin(), c.bytes.begin() + std::ptrdiff_t(length));
      for (const std::uint32_t side : {0u, c.neededSide}) {
        const DecodedImage fromMemory = Decode(cut, {.neededSide = side});
        const DecodedImage fromFile = DecodeFromFile(cut, {.neededSide = side});
        EXPECT_EQ(fromFile.status, fromMemory.status);
        EXPECT_TRUE(PixelsOf(fromFile) == PixelsOf(fromMemory));
      }
    }
  }
}

// The expected factor is the larger side divided by twice the needed side, rounded down. For 25
// that is 100 / 50 = 2; for 26 it is 100 / 52, which stays at 1; for 16 it is 100 / 32 = 3, giving
// 34 × 10.
TEST(ReducedDecode, KeepsTwiceTheNeededSideOnTheLargerSide) {
  const Bytes png = EncodePng(NoisyPicture(100, 30, 6, 8, false));
  struct Expected {
    std::uint32_t neededSide;
    int width, height;
  };
  // 0 asks for no reduction. 1 gives a factor of 50, more than the height of 30, and the height
  // still comes out as one row rather than none.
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
