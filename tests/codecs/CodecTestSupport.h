// Helpers for the decoder tests: pixel access, the reference picture that
// most fixtures show, small writers for PNG and BMP files, ICC profiles made
// with lcms2, and the fixtures that Pillow writes once per test run.
#pragma once

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/codecs/ImageLoader.h"
#include "tests/support/ImageFixtures.h"

namespace glyphmint {

// Decode statuses print by name in test failures.
inline void PrintTo(DecodeStatus status, std::ostream* out) { *out << ToString(status); }

}  // namespace glyphmint

namespace glyphmint::codecs_test {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Rgba& p) {
  return out << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}
// True when every sample is within `tolerance` of `want`.
bool Near(const Rgba& got, const Rgba& want, int tolerance);

// The one bitmap of `image` when it is an 8-bit RGBA bitmap, colour not
// premultiplied, with logical size equal to its pixel size; else null (and a
// test failure naming what is wrong).
const BitmapImageRep* DecodedBitmap(const DecodedImage& image);
// Pixel (x, y), y counted from the top row.
Rgba PixelAt(const BitmapImageRep& bitmap, int x, int y);

DecodedImage Decode(const Bytes& bytes, const DecodeLimits& limits = {});

// Fails unless two decodings agree: the same status, as many representations,
// the same size, and a first bitmap of the same layout and pixels (the first
// pixel that differs is named).
void ExpectSameDecoding(const DecodedImage& got, const DecodedImage& want);

// The reference picture: four quadrants, top left, top right, bottom left,
// bottom right, in colours that survive lossy compression and subsampling.
// `kQuadrantAlpha` is the alpha of each quadrant in pictures with alpha.
inline constexpr std::array<Rgba, 4> kQuadrantColours = {
    Rgba{220, 30, 40, 255}, Rgba{30, 200, 60, 255}, Rgba{40, 50, 210, 255},
    Rgba{240, 220, 40, 255}};
inline constexpr std::array<int, 4> kQuadrantAlpha = {255, 160, 64, 0};
inline constexpr int kPictureWidth = 40, kPictureHeight = 30;

// Checks the colour at the centre of each quadrant of an upright picture of
// `width` × `height` (the bitmap's size must match) within `tolerance`. With
// `withAlpha`, alpha is checked too, and colour only where alpha is not 0.
void ExpectQuadrants(const BitmapImageRep& bitmap, int width, int height, int tolerance,
                     bool withAlpha = false);

//------------------------------------------------------------------------------
// PNG writing (stored deflate blocks: no compressor needed).

struct PngChunk {
  std::string type;
  Bytes data;
};
struct PngPicture {
  int width = 0, height = 0;
  int colourType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  int bitDepth = 8;
  bool interlaced = false;
  // width × height × channels samples, each within the bit depth.
  std::vector<std::uint16_t> samples;
  Bytes palette;                       // RGB triplets
  Bytes transparency;                  // tRNS chunk data
  std::vector<PngChunk> colourChunks;  // written before PLTE (gAMA, cHRM, iCCP, sRGB)
};
Bytes EncodePng(const PngPicture& picture);
// Appends a chunk (length, type, data, CRC) to `out`.
void PutPngChunk(Bytes& out, const std::string& type, const Bytes& data);
// A PNG whose header declares width × height (8-bit grey) but whose image
// data is only a few rows: for size limits.
Bytes PngDeclaring(std::uint32_t width, std::uint32_t height);
// A zlib stream of stored blocks holding `data`.
Bytes ZlibStored(std::span<const std::uint8_t> data);
// Big-endian helpers for chunk data.
void PutBE32(Bytes& out, std::uint32_t v);
void PutBE16(Bytes& out, std::uint16_t v);

//------------------------------------------------------------------------------
// BMP writing.

struct BmpPicture {
  std::uint32_t headerSize = 40;       // 12 core, 40 info, 56 v3, 108 v4, 124 v5
  std::int32_t width = 0, height = 0;  // negative height: rows top down
  int bitsPerPixel = 24;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> masks;  // R, G, B[, A]
  Bytes palette;  // entries as they are stored (BGR0 quads, BGR triplets for core)
  std::uint32_t coloursUsed = 0;
  Bytes pixels;  // the pixel data as stored
};
Bytes EncodeBmp(const BmpPicture& picture);
// The DIB header, masks, palette and pixels without the file header (as ICO
// entries hold them).
Bytes EncodeDib(const BmpPicture& picture);
// Uncompressed rows as stored, bottom row first unless `topDown`: each pixel
// value (palette index or packed pixel of `bitsPerPixel`) from `value(x, y)`,
// y counted from the top.
template <typename ValueAt>
Bytes PackBmpRows(int width, int height, int bitsPerPixel, bool topDown, ValueAt value) {
  const std::size_t stride = (std::size_t(width) * std::size_t(bitsPerPixel) + 31) / 32 * 4;
  Bytes out(stride * std::size_t(height), 0);
  for (int row = 0; row < height; ++row) {
    const int y = topDown ? row : height - 1 - row;
    std::uint8_t* line = out.data() + stride * std::size_t(row);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = value(x, y);
      if (bitsPerPixel < 8) {
        const int perByte = 8 / bitsPerPixel;
        const int shift = 8 - bitsPerPixel * (x % perByte + 1);
        line[x / perByte] |= std::uint8_t(v << shift);
      } else {
        for (int i = 0; i < bitsPerPixel / 8; ++i)
          line[std::size_t(x) * std::size_t(bitsPerPixel / 8) + std::size_t(i)] =
              std::uint8_t(v >> (8 * i));
      }
    }
  }
  return out;
}

//------------------------------------------------------------------------------
// ICC profiles, made with lcms2 (see tests/support/ImageFixtures.h).

using testing::ConstantGreyCmykProfile;
using testing::DisplayP3Profile;
using testing::LinearGrayProfile;
using testing::LinearRgbProfile;
using testing::SrgbProfile;
using testing::UnnamedSrgbLikeProfile;

//------------------------------------------------------------------------------
// Fixtures written by Pillow (Debian's python3) into a folder that lives for
// the test run; see the script in CodecTestSupport.cpp for what each holds.
// Null when Pillow cannot be run.
const std::filesystem::path* PillowFixtures();
// The bytes of one of them (empty, and a test failure, when missing).
Bytes PillowFixture(const std::string& name);

#define GLYPHMINT_REQUIRE_PILLOW()                                                 \
  do {                                                                             \
    if (!::glyphmint::codecs_test::PillowFixtures())                               \
      GTEST_SKIP() << "Debian's python3 with Pillow is needed for these fixtures"; \
  } while (0)

// One Pillow fixture that shows the reference picture upright: its colours
// must come out within `tolerance`, and its alpha too with `withAlpha`. Each
// decoder's test lists its files and instantiates `PictureFiles` with them:
//   INSTANTIATE_TEST_SUITE_P(Tiff, PictureFiles, ::testing::Values(...), PictureFileName);
struct PictureFile {
  const char* file;
  int tolerance;
  bool withAlpha = false;
};
inline std::ostream& operator<<(std::ostream& out, const PictureFile& p) { return out << p.file; }

class PictureFiles : public ::testing::TestWithParam<PictureFile> {};

// The file name without its extension or dashes: "rgb-lzw.tif" -> "rgblzw".
std::string PictureFileName(const ::testing::TestParamInfo<PictureFile>& info);

// `data` as a zlib stream made by libdeflate at `level` (1 to 12).
inline Bytes LibdeflateCompress(const Bytes& data, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_zlib_compress_bound(compressor, data.size()));
  out.resize(
      libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

}  // namespace glyphmint::codecs_test
