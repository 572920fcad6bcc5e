/*
 * Runs the PNG element writer and reader against each other, and each against something
 * independent: zlib inflates the writer's image data, libpng's own writer makes input for the
 * reader, and Pillow opens a written file. Most tests build pixels in memory, pass them through
 * Encode or EncodePngRGBA, and compare what Decode returns byte for byte. Others hold the writer
 * to giving one and the same file whatever the thread count or pixel source. Input comes from
 * fixed seeds or formulas and tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/icons/png/PngElementReader.h"
#include "platform/icons/png/PngElementWriter.h"
#include "tests/icons/IcnsBytes.h"
#include "tests/icons/SyntheticIcons.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

using testing::Bytes;

// Passes no write options, so its output is the reference that runs with an explicit thread count
// are compared to. `pixels` must hold `h` rows of `bytesPerRow` bytes each.
Bytes Encode(const Bytes& pixels, PixelOrder order, int w, int h, std::size_t bytesPerRow) {
  Handle png = EncodePngRGBA(pixels.data(), order, w, h, bytesPerRow);
  return testing::BytesOf(png);
}

bool Decode(const Bytes& png, DecodedPng* out, PngReadLimits limits = {}) {
  // An exactly sized copy, so that the sanitizers catch any read past the end.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[png.size()]);
  // An empty vector may give a null data(), which memcpy must not be handed even for zero bytes.
  if (!png.empty()) std::memcpy(exact.get(), png.data(), png.size());
  return DecodePngRGBA({exact.get(), png.size()}, limits, out);
}

// The CRC-32 that PNG chunks carry, taken bit by bit, lowest bit first, without a table. It starts
// from all ones and is inverted at the end, so no input at all gives 0 and the nine characters
// "123456789" give 0xCBF43926.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // `0u - (crc & 1)` is all ones when the bit shifted out is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// The standard fixes the sequence of mt19937 for a given seed, so every run and platform gets the
// same bytes and a failure can be repeated.
Bytes RandomPixels(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::mt19937 random(seed);
  for (auto& v : b) v = std::uint8_t(random());
  return b;
}

TEST(PngElement, WrittenFilesReadBackExactly) {
  struct Case {
    std::string name;
    int width, height;
    Bytes rgba;
  };
  const std::vector<Case> cases = {
      {"one pixel", 1, 1, {1, 2, 3, 4}},
      {"odd, not square", 3, 5, RandomPixels(3 * 5 * 4, 1)},
      {"noise 129", 129, 129, RandomPixels(129 * 129 * 4, 2)},
      {"flat", 64, 64, Bytes(64 * 64 * 4, 0x80)},
      {"icon", 256, 256,
       [] {
         Bytes argb = testing::IconLikeARGB(256), rgba(argb.size());
         // Alpha moves from the first byte of each pixel to the last: A R G B becomes R G B A.
         for (std::size_t i = 0; i < argb.size(); i += 4) {
           rgba[i] = argb[i + 1], rgba[i + 1] = argb[i + 2], rgba[i + 2] = argb[i + 3];
           rgba[i + 3] = argb[i];
         }
         return rgba;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes png =
        Encode(c.rgba, PixelOrder::kRGBA, c.width, c.height, std::size_t(c.width) * 4);
    ASSERT_FALSE(png.empty());
    // The signature takes 8 bytes, the length and type of IHDR 4 each, so its data starts at 16:
    // width at 16, height at 20, then depth and colour type at 24 and 25.
    EXPECT_EQ(testing::ReadBE32(png, 16), std::uint32_t(c.width));
    EXPECT_EQ(testing::ReadBE32(png, 20), std::uint32_t(c.height));
    EXPECT_EQ(png[24], 8);  // bits per sample
    EXPECT_EQ(png[25], 6);  // RGBA
    DecodedPng decoded;
    ASSERT_TRUE(Decode(png, &decoded));
    EXPECT_EQ(decoded.width, std::uint32_t(c.width));
    EXPECT_EQ(decoded.height, std::uint32_t(c.height));
    EXPECT_EQ(testing::BytesOf(decoded.rgba), c.rgba);
  }
}

TEST(PngElement, ArgbOrderAndRowGapsAreHonoured) {
  const int w = 7, h = 4;
  // 7 × 4 + 9 = 37 bytes. The gap isn't a multiple of four, so a writer that ignored the stride
  // would mix up channels as well as shift pixels; pixel (2, 1) starts at 37 + 8 = 45.
  const std::size_t stride = w * 4 + 9;  // spare bytes at each row's end
  Bytes argb(stride * h, 0xEE), expected;
  std::mt19937 random(3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &argb[std::size_t(y) * stride + std::size_t(x) * 4];
      for (int k = 0; k < 4; ++k) p[k] = std::uint8_t(random());
      // The gap bytes keep their 0xEE and are left out here, so one that leaks into the file shows
      // up as a difference.
      expected.insert(expected.end(), {p[1], p[2], p[3], p[0]});
    }
  }
  DecodedPng decoded;
  ASSERT_TRUE(Decode(Encode(argb, PixelOrder::kARGB, w, h, stride), &decoded));
  EXPECT_EQ(testing::BytesOf(decoded.rgba), expected);
}

TEST(PngElement, RowsFilteredOnManyThreadsGiveTheSameFile) {
  // An icon over rows of noise: the filter chosen for each row depends on the
  // row above, also across the boundaries of the bands of rows.
  Bytes argb = testing::IconLikeARGB(512);
  const Bytes noise = RandomPixels(512 * 4 * 40, 4);
  // The noise replaces rows 100 to 139. The 512 and 301 row images contain it, while the 64 row
  // image ends before it and is icon only.
  std::copy(noise.begin(), noise.end(), argb.begin() + 512 * 4 * 100);
  for (int height : {512, 301, 64}) {
    SCOPED_TRACE(height);
    PngWriteOptions options;
    const Handle single = EncodePngRGBA(argb.data(), PixelOrder::kARGB, 512, height, 512 * 4);
    ASSERT_TRUE(single);
    for (int threads : {2, 3, 8}) {
      options.threads = threads;
      const Handle split =
          EncodePngRGBA(argb.data(), PixelOrder::kARGB, 512, height, 512 * 4, options);
      EXPECT_EQ(testing::BytesOf(split), testing::BytesOf(single)) << threads << " threads";
    }
  }
}

// What zlib makes of the writer's one IDAT chunk: the filtered rows, or
// nothing when the stream or its checksum is broken.
Bytes InflatedImageData(const Bytes& png, std::size_t expectedSize) {
  // IHDR fills bytes 8 to 32 (4 length, 4 type, 13 data, 4 CRC), so the length of the next chunk
  // is at 33, its type at 37 and its data at 41.
  const std::size_t length = testing::ReadBE32(png, 33);
  if (png.size() < 41 + length) return {};
  // One byte of room beyond what is expected, so that a stream that is too long shows: it gives
  // either a larger size or a buffer error, never exactly `expectedSize`.
  Bytes filtered(expectedSize + 1);
  uLongf size = uLongf(filtered.size());
  // `size` goes in as the room available and comes back as the bytes produced. Z_OK means that the
  // stream ended properly and its Adler-32 matched.
  if (uncompress(filtered.data(), &size, png.data() + 41, uLong(length)) != Z_OK) return {};
  filtered.resize(size);
  return filtered;
}

TEST(PngElement, LargeImagesCompressedInSlicesReadBackExactly) {
  // Smooth but not constant, so it compresses well without being one long run. At width 512, x =
  // 256 gives 256 × 255 / 512 = 127 in the first channel; the third wraps round at 256.
  auto gradient = [](int w, int h) {
    Bytes b(std::size_t(w) * std::size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &b[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
        p[0] = std::uint8_t(x * 255 / w), p[1] = std::uint8_t(y * 255 / h);
        p[2] = std::uint8_t(x + y), p[3] = std::uint8_t(255 - y * 255 / h);
      }
    }
    return b;
  };
  auto noise = [](int w, int h) { return RandomPixels(std::size_t(w) * std::size_t(h) * 4, 7); };
  auto flat = [](int w, int h) { return Bytes(std::size_t(w) * std::size_t(h) * 4, 0x5A); };
  struct Case {
    int width, height;
    Bytes rgba;
  };
  // Slices are whole rows of about 128 KiB of filtered data (64 rows of a
  // 512 image); images of less than twice that are written in one piece.
  const std::vector<Case> cases = {
      {512, 512, noise(512, 512)},    {512, 512, gradient(512, 512)},
      {300, 300, flat(300, 300)},     {256, 256, gradient(256, 256)},
      {255, 256, noise(255, 256)},    {512, 127, gradient(512, 127)},
      {512, 128, noise(512, 128)},    {512, 129, noise(512, 129)},
      {512, 191, gradient(512, 191)}, {512, 193, gradient(512, 193)},
      {32768, 1, noise(32768, 1)},    {32768, 2, gradient(32768, 2)},
      {32768, 3, noise(32768, 3)},    {16384, 17, gradient(16384, 17)},
      {1, 32768, noise(1, 32768)},    {2, 32768, gradient(2, 32768)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::size_t bytesPerRow = std::size_t(c.width) * 4;
    const Bytes png = Encode(c.rgba, PixelOrder::kRGBA, c.width, c.height, bytesPerRow);
    ASSERT_FALSE(png.empty());
    // Each row is preceded by one byte naming its filter, so a 512 × 512 image gives 2049 × 512 =
    // 1049088 bytes.
    const std::size_t filteredSize = (bytesPerRow + 1) * std::size_t(c.height);
    const Bytes filtered = InflatedImageData(png, filteredSize);
    ASSERT_EQ(filtered.size(), filteredSize) << "zlib reads the image data to its end";
    // Steps from one filter byte to the next. PNG defines types 0 to 4, so a larger value means
    // that the rows are out of step or badly filtered.
    for (std::size_t row = 0; row < filteredSize; row += bytesPerRow + 1)
      ASSERT_LE(filtered[row], 4) << "filter type of row " << row / (bytesPerRow + 1);
    DecodedPng decoded;
    // The first limit is far above the largest case, 16384 × 17 = 278528 pixels. The two zeros ask
    // for no particular width or height, as images of many sizes pass with them.
    ASSERT_TRUE(Decode(png, &decoded, {std::uint64_t(1) << 30, 0, 0}));
    EXPECT_TRUE(testing::BytesOf(decoded.rgba) == c.rgba) << "libpng reads the pixels";
    for (int threads : {2, 7, 16}) {
      PngWriteOptions options;
      options.threads = threads;
      const Handle split =
          EncodePngRGBA(c.rgba.data(), PixelOrder::kRGBA, c.width, c.height, bytesPerRow, options);
      EXPECT_TRUE(testing::BytesOf(split) == png) << threads << " threads";
      // Rows made as they are filtered give the same file.
      const PngRowSource rows = [&c, bytesPerRow](int y, std::uint8_t* out) {
        // Only reads the case's pixels and writes to `out`, so calls for different rows don't
        // depend on each other or on their order. The case is captured by reference and has to
        // outlive the encoding.
        std::copy_n(c.rgba.data() + std::size_t(y) * bytesPerRow, bytesPerRow, out);
      };
      const Handle made = EncodePngRows(rows, c.width, c.height, options);
      EXPECT_TRUE(testing::BytesOf(made) == png) << threads << " threads, rows made";
    }
  }
}

TEST(PngElement, WriterRefusesSizesOutOfRange) {
  // Room for 2 × 2 pixels. The call with width 40000 claims far more than that, so it has to be
  // refused before any pixel is read.
  const Bytes pixels(16, 0);
  EXPECT_FALSE(EncodePngRGBA(pixels.data(), PixelOrder::kRGBA, 0, 1, 4));
  EXPECT_FALSE(EncodePngRGBA(pixels.data(), PixelOrder::kRGBA, 1, -1, 4));
  // The stride is exactly 40000 × 4, which leaves the width as the only thing wrong.
  EXPECT_FALSE(EncodePngRGBA(pixels.data(), PixelOrder::kRGBA, 40000, 1, 160000));
  // Two pixels need 8 bytes, so a stride of 7 would start the second row inside the first.
  EXPECT_FALSE(EncodePngRGBA(pixels.data(), PixelOrder::kRGBA, 2, 2, 7)) << "rows overlap";
  EXPECT_FALSE(EncodePngRGBA(nullptr, PixelOrder::kRGBA, 1, 1, 4));
}

// PNG files as other programs write them: every colour type, bit depth and
// interlacing must come out as the 8-bit RGBA their pixels stand for.
struct PngPicture {
  std::string name;
  // A PNG_COLOR_TYPE_ value as libpng takes it. Together with `bitDepth` it decides how the
  // samples in `rows` are packed.
  int colourType = 0;
  int bitDepth = 8;
  bool interlaced = false;
  int width = 0, height = 0;
  std::vector<Bytes> rows;  // stored samples, as libpng is given them
  // Left empty for pictures without a palette; WritePng then sets no PLTE.
  std::vector<png_color> palette;
  Bytes transparency;                // tRNS for palettes
  png_color_16 transparentColour{};  // tRNS for grey and RGB
  bool hasTransparentColour = false;
  Bytes expectedRgba;
};

// libpng hands over the file in pieces, in order, so appending each to the vector given to
// png_set_write_fn builds the whole file.
void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Writes with libpng itself rather than the writer under test, so the reader meets forms that the
// writer doesn't produce. Returns an empty vector when libpng reports an error.
Bytes WritePng(const PngPicture& picture) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by a longjmp to this point, where setjmp then returns non-zero. This has
  // to be set up before the calls below that can fail.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, WriteToVector, nullptr);
  png_set_IHDR(png, info, std::uint32_t(picture.width), std::uint32_t(picture.height),
               picture.bitDepth, picture.colourType,
               picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!picture.palette.empty()) {
    png_set_PLTE(png, info, picture.palette.data(), int(picture.palette.size()));
  }
  if (!picture.transparency.empty()) {
    png_set_tRNS(png, info, picture.transparency.data(), int(picture.transparency.size()), nullptr);
  }
  if (picture.hasTransparentColour) {
    png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16p>(&picture.transparentColour));
  }
  // Writes the chunks that come before the image data, so the header, palette and transparency
  // must all be set by now.
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  // libpng's signature wants pointers to non-const rows, but it only reads them.
  for (const auto& r : picture.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  // For an interlaced picture this call goes over the full rows once per Adam7 pass, which is why
  // `rows` holds the picture in plain order either way.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Fills in the header fields only. The caller adds the stored rows, the expected pixels and any
// palette or transparency.
PngPicture MakePicture(std::string name, int colourType, int bitDepth, bool interlaced, int w,
                       int h) {
  PngPicture picture;
  picture.name = std::move(name);
  picture.colourType = colourType;
  picture.bitDepth = bitDepth;
  picture.interlaced = interlaced;
  picture.width = w;
  picture.height = h;
  return picture;
}

// Each block makes the stored samples and the expected RGBA in the same loop from the same values,
// so the expectation doesn't depend on any PNG code.
std::vector<PngPicture> OtherPngKinds() {
  std::vector<PngPicture> pictures;
  const int w = 9, h = 7;  // odd sizes exercise every Adam7 pass and partial bytes
  {
    PngPicture s = MakePicture("16-bit RGBA, interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, w, h);
    for (int y = 0; y < h; ++y) {
      Bytes row;
      for (int x = 0; x < w; ++x) {
        const std::uint8_t v[4] = {std::uint8_t(x * 20), std::uint8_t(y * 30), std::uint8_t(x + y),
                                   std::uint8_t(255 - x)};
        // Equal high and low bytes make the reduction to 8 bits exact: 20 is stored as 0x1414 =
        // 5140, and 5140 / 257 = 20, whether a reader rounds or drops the low byte.
        for (std::uint8_t c : v) row.insert(row.end(), {c, c});  // c × 257, big-endian
        s.expectedRgba.insert(s.expectedRgba.end(), v, v + 4);
      }
      s.rows.push_back(row);
    }
    pictures.push_back(s);
  }
  {
    PngPicture s =
        MakePicture("palette with partial transparency", PNG_COLOR_TYPE_PALETTE, 4, false, w, h);
    s.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    s.transparency = {0, 128};  // the first two entries; the rest stay opaque
    for (int y = 0; y < h; ++y) {
      // Two pixels to a byte, rounded up: 9 pixels take 5 bytes, and the low half of the last one
      // stays zero.
      Bytes row((w + 1) / 2, 0);
      for (int x = 0; x < w; ++x) {
        const int index = (x + y) % 4;
        // The left pixel of a pair goes in the high half. In row 0, x = 2 and x = 3 have indexes 2
        // and 3, which makes byte 1 equal 0x23.
        row[std::size_t(x / 2)] |= std::uint8_t(index << (x % 2 ? 0 : 4));
        const png_color c = s.palette[std::size_t(index)];
        const std::uint8_t a = index < 2 ? s.transparency[std::size_t(index)] : 255;
        s.expectedRgba.insert(s.expectedRgba.end(), {c.red, c.green, c.blue, a});
      }
      s.rows.push_back(row);
    }
    pictures.push_back(s);
  }
  {
    PngPicture s = MakePicture("2-bit grey with a transparent grey, interlaced",
                               PNG_COLOR_TYPE_GRAY, 2, true, w, h);
    // Given on the scale of the stored 2-bit samples, not as an 8-bit grey.
    s.transparentColour.gray = 1;
    s.hasTransparentColour = true;
    for (int y = 0; y < h; ++y) {
      Bytes row((w + 3) / 4, 0);
      for (int x = 0; x < w; ++x) {
        const int v = (x * y) % 4;
        // Four pixels to a byte, leftmost in the top bits. For x = 5, y = 1 the value is 5 % 4 =
        // 1, put in byte 1 with a shift of 6 - 2 = 4, so it adds 0x10.
        row[std::size_t(x / 4)] |= std::uint8_t(v << (6 - 2 * (x % 4)));
        // Spreads 0 to 3 over the full range: 0, 85, 170, 255. The transparent value 1 keeps its
        // grey of 85 and only its alpha becomes 0.
        const std::uint8_t g = std::uint8_t(v * 0x55);
        s.expectedRgba.insert(s.expectedRgba.end(), {g, g, g, std::uint8_t(v == 1 ? 0 : 255)});
      }
      s.rows.push_back(row);
    }
    pictures.push_back(s);
  }
  {
    PngPicture s = MakePicture("8-bit grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, w, h);
    for (int y = 0; y < h; ++y) {
      Bytes row;
      for (int x = 0; x < w; ++x) {
        const std::uint8_t g = std::uint8_t(x * 25), a = std::uint8_t(y * 40);
        row.insert(row.end(), {g, a});
        s.expectedRgba.insert(s.expectedRgba.end(), {g, g, g, a});
      }
      s.rows.push_back(row);
    }
    pictures.push_back(s);
  }
  {
    PngPicture s = MakePicture("8-bit RGB without alpha", PNG_COLOR_TYPE_RGB, 8, false, w, h);
    for (int y = 0; y < h; ++y) {
      Bytes row;
      for (int x = 0; x < w; ++x) {
        const std::uint8_t r = std::uint8_t(x * 7), g = std::uint8_t(y * 9),
                           b = std::uint8_t(x ^ y);
        row.insert(row.end(), {r, g, b});
        s.expectedRgba.insert(s.expectedRgba.end(), {r, g, b, 255});
      }
      s.rows.push_back(row);
    }
    pictures.push_back(s);
  }
  return pictures;
}

TEST(PngElement, EveryColourTypeDepthAndInterlacingBecomesRgba8) {
  for (const auto& picture : OtherPngKinds()) {
    SCOPED_TRACE(picture.name);
    const Bytes png = WritePng(picture);
    ASSERT_FALSE(png.empty());
    DecodedPng decoded;
    ASSERT_TRUE(Decode(png, &decoded));
    EXPECT_EQ(decoded.width, std::uint32_t(picture.width));
    EXPECT_EQ(decoded.height, std::uint32_t(picture.height));
    EXPECT_EQ(testing::BytesOf(decoded.rgba), picture.expectedRgba);
  }
}

TEST(PngElement, MalformedOrOversizedFilesAreRefused) {
  const Bytes good = [] {
    Bytes rgba = RandomPixels(32 * 32 * 4, 4);
    return Encode(rgba, PixelOrder::kRGBA, 32, 32, 32 * 4);
  }();
  DecodedPng decoded;
  // The undamaged file must decode first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(Decode(good, &decoded));

  // Puts another size into the good file, high byte first: 30000 is 0x7530, so its bytes are 00 00
  // 75 30. The image data stays that of 32 × 32.
  auto withIhdr = [&](std::uint32_t width, std::uint32_t height) {
    Bytes b = good;
    for (std::size_t k = 0; k < 4; ++k) {
      b[16 + k] = std::uint8_t(width >> (24 - 8 * k));
      b[20 + k] = std::uint8_t(height >> (24 - 8 * k));
    }
    // A true CRC, so that only the size is wrong.
    const std::uint32_t crc = Crc32(b.data() + 12, 17);
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset 12,
    // so it is stored at 29.
    for (std::size_t k = 0; k < 4; ++k) b[29 + k] = std::uint8_t(crc >> (24 - 8 * k));
    return b;
  };
  struct Case {
    std::string name;
    Bytes png;
    PngReadLimits limits;
  };
  // The last two cases use the good file and fail on the limits alone: it has 32 × 32 = 1024
  // pixels where 961 are allowed, and is 32 wide where 16 is required. Cutting 40 bytes takes off
  // the 12 of IEND, the CRC before it and the last 24 bytes of image data.
  std::vector<Case> cases = {
      {"empty", {}, {}},
      {"signature only", Bytes(good.begin(), good.begin() + 8), {}},
      {"not a PNG", Bytes(100, 0x42), {}},
      {"cut inside IHDR", Bytes(good.begin(), good.begin() + 20), {}},
      {"cut inside the image data", Bytes(good.begin(), good.end() - 40), {}},
      {"a broken CRC in the image data",
       [&] {
         Bytes b = good;
         // IEND takes the last 12 bytes and the image data's CRC the 4 before those, so 20 from
         // the end lies in the last four bytes of the data itself.
         b[b.size() - 20] ^= 0x40;
         return b;
       }(),
       {}},
      {"width zero", withIhdr(0, 32), {}},
      {"a size far beyond what the data can hold", withIhdr(30000, 30000), {}},
      {"a size beyond the pixel limit", good, {31 * 31, 0, 0}},
      {"a width other than the required one", good, {1 << 20, 16, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedPng out;
    EXPECT_FALSE(Decode(c.png, &out, c.limits));
    // A refusal must also leave no pixels behind in the result.
    EXPECT_FALSE(out.rgba);
  }
}

// Independent check of the writer: Pillow reads our PNG files to the same
// pixels.
TEST(PngElement, PillowReadsWrittenFiles) {
  if (!testing::havePillow()) GTEST_SKIP() << "Pillow is not installed";
  testing::TempDir dir;
  const Bytes argb = testing::IconLikeARGB(128);
  Handle png = EncodePngRGBA(argb.data(), PixelOrder::kARGB, 128, 128, 128 * 4);
  testing::writeFile(dir / "icon.png", testing::BytesOf(png));
  // The script prints the mode and size for a quick check and saves the raw pixels to a second
  // file, which is compared in full below.
  const auto result = testing::runPython(
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "print(im.mode, im.size[0], im.size[1])\nopen(sys.argv[2], 'wb').write(im.tobytes())\n",
      {(dir / "icon.png").string(), (dir / "pixels").string()});
  // Stops here on failure, since the pixel file may then not exist.
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "RGBA 128 128\n");
  Bytes expected;
  for (std::size_t i = 0; i < argb.size(); i += 4) {
    expected.insert(expected.end(), {argb[i + 1], argb[i + 2], argb[i + 3], argb[i]});
  }
  EXPECT_EQ(testing::readFile(dir / "pixels"), expected);
}

}  // namespace
}  // namespace glyphmint
