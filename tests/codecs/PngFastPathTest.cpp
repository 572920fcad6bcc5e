// The PNG fast path against the libpng path: files written here with every
// filter forced row by row, compressed with libdeflate and cut into IDAT
// chunks at will, must decode to the very bytes libpng gives; damaged files
// must be refused by both; and what the fast path does not take must be left
// to libpng.

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/core/BytesAndSizes.h"
#include "platform/imaging/codecs/png/PngFastPath.h"
#include "platform/imaging/codecs/png/PngUnfilter.h"
#include "tests/codecs/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::codecs_test {
namespace {

using codecs::DecodePngFast;
using codecs::DecodePngWithLibpng;

//------------------------------------------------------------------------------
// A small PNG writer with forced filters.

int ChannelsOf(int colourType) {
  return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

struct RawImage {
  int width = 0, height = 0;
  int colourType = 6;
  Bytes samples;  // width × height × channels, rows top first
};

// Random samples; `fewValues` draws them from a handful of values near 0 and
// 255, so that predictors tie and sums wrap.
RawImage RandomImage(int width, int height, int colourType, unsigned seed, bool fewValues = false) {
  RawImage picture{width, height, colourType, {}};
  std::mt19937 random(seed);
  static constexpr std::uint8_t kFew[] = {0, 1, 2, 127, 128, 253, 254, 255};
  picture.samples.resize(std::size_t(width) * std::size_t(height) *
                         std::size_t(ChannelsOf(colourType)));
  for (auto& s : picture.samples) s = fewValues ? kFew[random() % 8] : std::uint8_t(random());
  return picture;
}

// The PNG predictor: the neighbour closest to a + b - c, with ties going to a, then b, then c. The
// order matters: for a = 12, b = 9, c = 10 the estimate is 11, a and c are both 1 away, and a must
// win, giving 12 and not 10.
int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Each row with its filter byte, filtered by `filterOf(y)` (any byte; values
// above 4 are written as they are, over unfiltered samples).
template <typename FilterOf>
Bytes FilterRows(const RawImage& picture, FilterOf filterOf) {
  const std::size_t bpp = std::size_t(ChannelsOf(picture.colourType));
  const std::size_t rowBytes = std::size_t(picture.width) * bpp;
  Bytes out;
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = &picture.samples[rowBytes * std::size_t(y)];
    const std::uint8_t* prior = y ? row - rowBytes : nullptr;
    const int filter = filterOf(y);
    out.push_back(std::uint8_t(filter));
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0;
      const int b = prior ? prior[i] : 0;
      const int c = prior && i >= bpp ? prior[i - bpp] : 0;
      const int predicted = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? Paeth(a, b, c)
                                          : 0;
      out.push_back(std::uint8_t(row[i] - predicted));
    }
  }
  return out;
}

Bytes Header(const RawImage& picture, int bitDepth = 8, int interlace = 0) {
  Bytes ihdr;
  PutBE32(ihdr, std::uint32_t(picture.width));
  PutBE32(ihdr, std::uint32_t(picture.height));
  ihdr.insert(ihdr.end(), {std::uint8_t(bitDepth), std::uint8_t(picture.colourType), 0, 0,
                           std::uint8_t(interlace)});
  return ihdr;
}

// Eight bytes long, which is why FindChunk and FixCrcs start their walk at offset 8.
const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A whole file: signature, IHDR, `before`, the zlib stream in IDAT chunks of
// `idatSizes` bytes (the last size repeats; 0 is an empty chunk), `after`,
// IEND.
Bytes Assemble(const Bytes& ihdr, const Bytes& stream, std::vector<std::size_t> idatSizes = {},
               const std::vector<PngChunk>& before = {}, const std::vector<PngChunk>& after = {}) {
  Bytes out = kSignature;
  PutPngChunk(out, "IHDR", ihdr);
  for (const PngChunk& chunk : before) PutPngChunk(out, chunk.type, chunk.data);
  // No sizes given means one IDAT chunk that holds the entire stream.
  if (idatSizes.empty()) idatSizes.push_back(stream.size());
  std::size_t pos = 0;
  // Runs until the stream is used up and each listed size has had its turn. The second condition
  // is what lets a 0 at the end of the list write an empty IDAT after the last data byte.
  for (std::size_t i = 0; pos < stream.size() || i < idatSizes.size(); ++i) {
    // A size is cut to what is left, so an oversized entry means the rest: with {20, 0, 1000000} a
    // stream of 500 bytes becomes chunks of 20, 0 and 480 bytes. Past the end of the list the last
    // size is used again.
    const std::size_t size =
        std::min(idatSizes[std::min(i, idatSizes.size() - 1)], stream.size() - pos);
    // A repeated size of 0 would make no progress and loop forever, so a list that ends in 0 with
    // data still left stops here and leaves that data out.
    if (size == 0 && i >= idatSizes.size()) break;
    PutPngChunk(out, "IDAT", Bytes(stream.begin() + long(pos), stream.begin() + long(pos + size)));
    pos += size;
  }
  for (const PngChunk& chunk : after) PutPngChunk(out, chunk.type, chunk.data);
  PutPngChunk(out, "IEND", {});
  return out;
}

template <typename FilterOf>
Bytes WritePng(const RawImage& picture, FilterOf filterOf, int level = 6,
               std::vector<std::size_t> idatSizes = {}) {
  return Assemble(Header(picture), LibdeflateCompress(FilterRows(picture, filterOf), level),
                  std::move(idatSizes));
}

// The short form with one filter for all rows, Paeth unless told otherwise. An int argument picks
// this overload, since an exact match that is not a template wins over the template above.
Bytes WritePng(const RawImage& picture, int filter = 4) {
  return WritePng(picture, [filter](int) { return filter; });
}

//------------------------------------------------------------------------------
// Comparing the two paths.

struct Outcome {
  // Set by the fast path when it has decided about the file, and that covers a refusal: handled
  // without an image means refused, not handled means that libpng has to decide. The three checks
  // below rest on this difference.
  bool handled = false;
  DecodedImage fast;
  DecodedImage libpng;
};

// `inflate`: how the fast path inflates a reduced decode.
Outcome DecodeBoth(const Bytes& png, const DecodeLimits& limits = {},
                   codecs::IdatInflation inflate = codecs::IdatInflation::kAsSuited) {
  Outcome outcome;
  outcome.fast = DecodePngFast(png, limits, &outcome.handled, inflate);
  outcome.libpng = DecodePngWithLibpng(png, limits);
  return outcome;
}

// Gives null for a failed decode, for several representations and for one that is not a bitmap.
// The pointer belongs to the image, so the DecodedImage must outlive its use.
const BitmapImageRep* BitmapOf(const DecodedImage& image) {
  return image && image.reps.size() == 1 && image.reps[0]->isBitmap()
             ? static_cast<const BitmapImageRep*>(image.reps[0].get())
             : nullptr;
}

// Same size, layout and pixel bytes, or why not.
::testing::AssertionResult SameImage(const DecodedImage& got, const DecodedImage& want) {
  const BitmapImageRep* a = BitmapOf(got);
  const BitmapImageRep* b = BitmapOf(want);
  // A missing image on either side counts as a failure here, and the message names the side.
  // SameVerdict relies on this to catch a file that just one of the two paths decodes.
  if (!a || !b)
    return ::testing::AssertionFailure()
           << (a ? "" : "no fast image ") << (b ? "" : "no libpng image");
  if (got.size.width != want.size.width || got.size.height != want.size.height)
    return ::testing::AssertionFailure() << "logical sizes differ";
  // Besides guarding the layout itself, this has to come before the byte comparison, which walks
  // both planes by the size of the first. The native size is compared as well, so a reduced decode
  // must report the same original dimensions on both paths.
  if (a->pixelsWide() != b->pixelsWide() || a->pixelsHigh() != b->pixelsHigh() ||
      a->nativePixelsWide() != b->nativePixelsWide() ||
      a->nativePixelsHigh() != b->nativePixelsHigh() || a->bytesPerRow() != b->bytesPerRow() ||
      a->bitmapFormat() != b->bitmapFormat() || a->samplesPerPixel() != b->samplesPerPixel() ||
      a->hasAlpha() != b->hasAlpha())
    return ::testing::AssertionFailure() << "layouts differ";
  const std::uint8_t* p = a->bitmapData();
  const std::uint8_t* q = b->bitmapData();
  const auto mismatch = std::mismatch(p, p + a->planeSize(), q);
  if (mismatch.first != p + a->planeSize()) {
    // Turns the byte offset into a position for the message, counting four bytes a pixel in rows
    // without padding: with a width of 40, byte 170 is pixel 2 of row 1.
    const std::size_t at = std::size_t(mismatch.first - p);
    return ::testing::AssertionFailure()
           << "byte " << at << " (pixel " << at / 4 % std::size_t(a->pixelsWide()) << ", row "
           << at / std::size_t(a->bytesPerRow()) << "): " << int(*mismatch.first) << ", libpng "
           << int(*mismatch.second);
  }
  return ::testing::AssertionSuccess();
}

// The fast path took the file and gave libpng's image.
::testing::AssertionResult DecodedAsLibpng(
    const Bytes& png, const DecodeLimits& limits = {},
    codecs::IdatInflation inflate = codecs::IdatInflation::kAsSuited) {
  const Outcome outcome = DecodeBoth(png, limits, inflate);
  if (!outcome.handled) return ::testing::AssertionFailure() << "not taken by the fast path";
  return SameImage(outcome.fast, outcome.libpng);
}

// The fast path refused the file, and so does libpng.
::testing::AssertionResult RefusedByBoth(
    const Bytes& png, const DecodeLimits& limits = {},
    codecs::IdatInflation inflate = codecs::IdatInflation::kAsSuited) {
  const Outcome outcome = DecodeBoth(png, limits, inflate);
  if (outcome.libpng) return ::testing::AssertionFailure() << "libpng decodes it";
  if (!outcome.handled) return ::testing::AssertionFailure() << "left to libpng";
  if (outcome.fast) return ::testing::AssertionFailure() << "the fast path decodes it";
  return ::testing::AssertionSuccess();
}

// The fast path left the file to libpng.
::testing::AssertionResult LeftToLibpng(
    const Bytes& png, const DecodeLimits& limits = {},
    codecs::IdatInflation inflate = codecs::IdatInflation::kAsSuited) {
  bool handled = true;
  const DecodedImage image = DecodePngFast(png, limits, &handled, inflate);
  if (handled) return ::testing::AssertionFailure() << "taken by the fast path";
  if (image) return ::testing::AssertionFailure() << "an image, yet not taken";
  return ::testing::AssertionSuccess();
}

// Whatever the fast path does, the decoder as a whole gives what libpng gives.
::testing::AssertionResult SameVerdict(
    const Bytes& png, const DecodeLimits& limits = {},
    codecs::IdatInflation inflate = codecs::IdatInflation::kAsSuited) {
  const Outcome outcome = DecodeBoth(png, limits, inflate);
  if (!outcome.handled) return ::testing::AssertionSuccess();
  if (!outcome.fast && !outcome.libpng) return ::testing::AssertionSuccess();
  return SameImage(outcome.fast, outcome.libpng);
}

// Recomputes the CRC of every complete chunk, so that damage inside chunks
// reaches the code behind the CRC check.
void FixCrcs(Bytes& png) {
  std::size_t pos = 8;
  while (png.size() >= pos + 12) {
    const std::size_t length = LoadBE32(&png[pos]);
    if (length > png.size() - pos - 12) break;
    const std::uint32_t crc = libdeflate_crc32(0, &png[pos + 4], length + 4);
    for (std::size_t i = 0; i < 4; ++i)
      png[pos + 8 + length + i] = std::uint8_t(crc >> (24 - 8 * i));
    pos += 12 + length;
  }
}

// Offset of the first chunk of `type`, or 0.
std::size_t FindChunk(const Bytes& png, const std::string& type) {
  // 0 can stand for not found because the signature occupies that offset. The walk trusts the
  // length fields, so it is meant for files that are still well formed when it is called.
  for (std::size_t pos = 8; pos + 8 <= png.size();) {
    if (std::string(png.begin() + long(pos) + 4, png.begin() + long(pos) + 8) == type) return pos;
    pos += 12 + std::size_t(LoadBE32(&png[pos]));
  }
  return 0;
}

std::string ColourName(int colourType) {
  return colourType == 6   ? "RGBA"
         : colourType == 2 ? "RGB"
         : colourType == 4 ? "grey+alpha"
                           : "grey";
}

constexpr int kColourTypes[] = {6, 2, 0, 4};

//------------------------------------------------------------------------------
// Pixels

TEST(PngFastPath, EveryFilterAtEveryWidthGivesLibpngsPixels) {
  // Filter 5 is "a different one on each row"; widths 1 to 33 cover every
  // tail after the four-pixel vector steps, the rest long rows.
  std::vector<int> widths;
  for (int w = 1; w <= 33; ++w) widths.push_back(w);
  widths.insert(widths.end(), {64, 255, 257, 1031});
  for (int colourType : kColourTypes)
    for (int filter = 0; filter <= 5; ++filter)
      for (int width : widths)
        for (bool fewValues : {false, true}) {
          SCOPED_TRACE(ColourName(colourType) + ", filter " + std::to_string(filter) + ", width " +
                       std::to_string(width) + (fewValues ? ", few values" : ""));
          const RawImage picture =
              RandomImage(width, 5, colourType, unsigned(width * 31 + filter), fewValues);
          std::mt19937 random{unsigned(width)};
          std::vector<int> rowFilters;
          for (int y = 0; y < picture.height; ++y)
            rowFilters.push_back(filter == 5 ? int(random() % 5) : filter);
          EXPECT_TRUE(DecodedAsLibpng(
              WritePng(picture, [&](int y) { return rowFilters[std::size_t(y)]; })));
        }
}

TEST(PngFastPath, TallAndSquarePicturesGiveLibpngsPixels) {
  std::mt19937 random(3);
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 300}, {300, 1}, {97, 89}, {256, 256}};
  for (int colourType : kColourTypes)
    for (const auto& [width, height] : sizes) {
      SCOPED_TRACE(ColourName(colourType) + " " + std::to_string(width) + "x" +
                   std::to_string(height));
      const RawImage picture = RandomImage(width, height, colourType, unsigned(width + height));
      EXPECT_TRUE(DecodedAsLibpng(WritePng(picture, [&](int) { return int(random() % 5); })));
    }
}

using codecs::IdatInflation;
constexpr IdatInflation kInflateModes[] = {IdatInflation::kWhole, IdatInflation::kStreamed,
                                           IdatInflation::kStreamedOnOneThread};

std::string ModeName(IdatInflation inflate) {
  return inflate == IdatInflation::kWhole      ? "whole"
         : inflate == IdatInflation::kStreamed ? "streamed"
                                               : "streamed on one thread";
}

TEST(PngFastPath, PicturesOfSeveralMegabytesGiveLibpngsPixels) {
  // Larger than the 2 MiB blocks that the inflated image is given back in, so
  // rows are read after blocks before them have gone; runs of Paeth rows.
  // Streamed, bands of a few rows and the inflater's 256 KiB pieces end
  // inside rows.
  std::mt19937 random(5);
  const std::pair<int, int> sizes[] = {{1024, 700}, {1200, 700}, {2500, 1000}, {1500, 1000}};
  for (int i = 0; i < 4; ++i) {
    const auto [width, height] = sizes[i];
    SCOPED_TRACE(ColourName(kColourTypes[i]));
    const RawImage picture = RandomImage(width, height, kColourTypes[i], unsigned(i), i % 2);
    std::vector<int> filters;
    while (int(filters.size()) < height)
      filters.insert(filters.end(), random() % 5, int(random() % 5));
    const Bytes png = WritePng(
        picture, [&](int y) { return filters[std::size_t(y)]; }, 1);
    for (IdatInflation inflate : kInflateModes) {
      SCOPED_TRACE(ModeName(inflate));
      EXPECT_TRUE(DecodedAsLibpng(png, {}, inflate));
    }
  }
}

TEST(PngFastPath, DecodingThroughTheLoaderUsesTheSamePixels) {
  const RawImage picture = RandomImage(40, 30, 6, 9);
  const Bytes png = WritePng(picture);
  // Checks the whole route through the image loader with default limits. It proves equal pixels
  // only, not which of the two paths produced them.
  EXPECT_TRUE(SameImage(Decode(png), DecodePngWithLibpng(png, {})));
}

TEST(PngFastPath, PillowsFilesGiveLibpngsPixels) {
  if (!testing::havePillow()) GTEST_SKIP() << "Debian's python3 with Pillow is needed";
  testing::TempDir dir;
  // Gradients with noise: Pillow picks a filter per row from all five.
  const testing::CommandResult run = testing::runPython(R"(
import random, sys
from PIL import Image
random.seed(5)
for mode, w, h in (("RGBA", 301, 203), ("RGB", 256, 97), ("L", 99, 64), ("LA", 65, 33)):
    im = Image.new("RGBA", (w, h))
    im.putdata([(x * 255 // w, y * 255 // h, random.randrange(256) if x % 7 else 128,
                 (x + y) % 256) for y in range(h) for x in range(w)])
    im.convert(mode).save(sys.argv[1] + "/" + mode + ".png")
)",
                                                        {dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* mode : {"RGBA", "RGB", "L", "LA"}) {
    SCOPED_TRACE(mode);
    EXPECT_TRUE(DecodedAsLibpng(testing::readFile(dir / (std::string(mode) + ".png"))));
  }
}

//------------------------------------------------------------------------------
// Reduced on the way, and streamed: the image inflated whole, or a band of
// rows at a time

TEST(PngFastPath, ReducedPicturesGiveLibpngsPixelsWholeOrStreamed) {
  // Needed side 8: a larger side of 31 stays full size, 32 is halved, 48
  // reduced by 3; 300 rows span two bands, and rows of 140000 pixels make
  // bands of two rows, the last of one. Reduced on a thread of its own, rows
  // of 70000 pixels or more go one to a band, 12 of them round a ring of 4,
  // Paeth pairs across bands.
  const std::pair<int, int> sizes[] = {{31, 9}, {32, 5},   {33, 17},    {47, 47},   {48, 20},
                                       {5, 48}, {50, 300}, {140000, 3}, {70000, 12}};
  const DecodeLimits limits{.neededSide = 8};
  for (int colourType : kColourTypes)
    for (int filter = 0; filter <= 5; ++filter)
      for (const auto& [width, height] : sizes) {
        const RawImage picture =
            RandomImage(width, height, colourType, unsigned(width * 7 + filter), filter % 2);
        std::mt19937 random{unsigned(height)};
        std::vector<int> rowFilters;
        for (int y = 0; y < height; ++y)
          rowFilters.push_back(filter == 5 ? int(random() % 5) : filter);
        const Bytes png = WritePng(picture, [&](int y) { return rowFilters[std::size_t(y)]; });
        for (IdatInflation inflate : kInflateModes) {
          SCOPED_TRACE(ColourName(colourType) + ", filter " + std::to_string(filter) + ", " +
                       std::to_string(width) + "x" + std::to_string(height) + ", " +
                       ModeName(inflate));
          EXPECT_TRUE(DecodedAsLibpng(png, limits, inflate));
        }
      }
}

// The first `bytes` of `data` deflated and flushed to a byte boundary, the
// stream cut there: all of those bytes come out, then the data runs out.
Bytes CutAfterFlush(const Bytes& data, std::size_t bytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 6), Z_OK);
  Bytes out(deflateBound(&z, uLong(bytes)) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(bytes);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(PngFastPath, StreamedDecodesCheckTheStreamLikeWholeOnes) {
  // 600 rows of 41 pixels, at full size and reduced by 37: bands of 256 rows,
  // the last cut short.
  const DecodeLimits limitsOf[] = {{}, {.neededSide = 8}};
  const std::size_t rowBytes = 1 + 41 * 4, bandRows = 256;
  const RawImage picture = RandomImage(41, 600, 6, 83, true);
  const Bytes filtered = FilterRows(picture, [](int y) { return y % 5; });
  const Bytes ihdr = Header(picture);
  const Bytes stream = LibdeflateCompress(filtered, 6);

  struct Case {
    const char* name;
    Bytes stream;
    std::vector<std::size_t> idatSizes;
  };
  const Case good[] = {
      {"one chunk", stream, {}},
      {"1-byte chunks", stream, {1}},
      {"empty chunks first, between and last", stream, {0, 0, 9, 0, 700, 0, stream.size(), 0}},
      {"stored blocks", ZlibStored(filtered), {1000}},
  };
  for (const DecodeLimits& limits : limitsOf)
    for (const Case& c : good)
      for (IdatInflation inflate :
           {IdatInflation::kStreamed, IdatInflation::kStreamedOnOneThread}) {
        SCOPED_TRACE(std::string(c.name) + ", " + ModeName(inflate) +
                     (limits.neededSide ? ", reduced" : ""));
        EXPECT_TRUE(DecodedAsLibpng(Assemble(ihdr, c.stream, c.idatSizes), limits, inflate));
      }

  Bytes rowMissing(filtered.begin(), filtered.end() - long(rowBytes));
  Bytes byteMissing(filtered.begin(), filtered.end() - 1);
  Bytes rowTooMany = filtered;
  rowTooMany.insert(rowTooMany.end(), filtered.begin(), filtered.begin() + long(rowBytes));
  const Bytes oneBand(filtered.begin(), filtered.begin() + long(bandRows * rowBytes));
  Bytes trailing = stream;
  trailing.insert(trailing.end(), {1, 2, 3});
  Bytes badAdler = stream;
  badAdler.back() ^= 1;
  const Bytes noAdler(stream.begin(), stream.end() - 4);
  const Bytes cutInside(stream.begin(), stream.begin() + long(stream.size() / 2));
  const Case bad[] = {
      {"a row missing", LibdeflateCompress(rowMissing, 6), {}},
      {"a byte missing", LibdeflateCompress(byteMissing, 6), {40}},
      {"a row too many", LibdeflateCompress(rowTooMany, 6), {}},
      {"the stream's end after the first band", LibdeflateCompress(oneBand, 6), {}},
      {"the stream cut after the first band", CutAfterFlush(filtered, oneBand.size()), {}},
      {"the stream cut a byte into the second band",
       CutAfterFlush(filtered, oneBand.size() + 1),
       {}},
      {"data after the stream's end", trailing, {}},
      {"a wrong Adler-32", badAdler, {}},
      {"a wrong Adler-32 in a chunk of its own", badAdler, {stream.size() - 4, 4}},
      {"no Adler-32", noAdler, {}},
      {"the stream cut in the middle", cutInside, {}},
  };
  for (const DecodeLimits& limits : limitsOf)
    for (const Case& c : bad) {
      const Bytes png = Assemble(ihdr, c.stream, c.idatSizes);
      for (IdatInflation inflate : kInflateModes) {
        SCOPED_TRACE(std::string(c.name) + ", " + ModeName(inflate) +
                     (limits.neededSide ? ", reduced" : ""));
        EXPECT_TRUE(LeftToLibpng(png, limits, inflate));
        EXPECT_TRUE(SameVerdict(png, limits, inflate));
      }
    }

  // A filter byte above 4 in the second band, after a first band already
  // unfiltered: refused, as libpng refuses it. With the stream cut short
  // after that row, the band is never whole and the file goes to libpng,
  // which refuses it too.
  const Bytes badFilter = FilterRows(picture, [](int y) { return y == 300 ? 5 : y % 5; });
  const Bytes badFilterThenCut = Assemble(ihdr, CutAfterFlush(badFilter, 400 * rowBytes));
  for (const DecodeLimits& limits : limitsOf)
    for (IdatInflation inflate : kInflateModes) {
      SCOPED_TRACE(ModeName(inflate) + (limits.neededSide ? ", reduced" : ""));
      EXPECT_TRUE(RefusedByBoth(Assemble(ihdr, LibdeflateCompress(badFilter, 6)), limits, inflate));
      EXPECT_TRUE(SameVerdict(badFilterThenCut, limits, inflate));
      EXPECT_FALSE(DecodePngWithLibpng(badFilterThenCut, limits));
    }
}

//------------------------------------------------------------------------------
// The stream and the chunks around it

TEST(PngFastPath, IdatSplitAnywhereAndAnyCompressionGiveLibpngsPixels) {
  const RawImage picture = RandomImage(37, 23, 6, 17, true);
  const Bytes filtered = FilterRows(picture, [](int y) { return y % 5; });
  const Bytes ihdr = Header(picture);
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<std::size_t> idatSizes;
  };
  const Bytes stream = LibdeflateCompress(filtered, 6);
  const Case cases[] = {
      {"one chunk", stream, {}},
      {"1-byte chunks", stream, {1}},
      {"7-byte chunks", stream, {7}},
      {"an empty chunk first", stream, {0, 5, 1000000}},
      {"an empty chunk between", stream, {20, 0, 1000000}},
      {"an empty chunk last", stream, {stream.size(), 0}},
      {"stored blocks", ZlibStored(filtered), {100}},
      {"level 1", LibdeflateCompress(filtered, 1), {}},
      {"level 12", LibdeflateCompress(filtered, 12), {64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(DecodedAsLibpng(Assemble(ihdr, c.stream, c.idatSizes)));
  }
}

TEST(PngFastPath, ChunksThatDoNotChangeThePixelsAreSkipped) {
  const RawImage picture = RandomImage(19, 7, 2, 23);
  const Bytes ihdr = Header(picture);
  const Bytes stream = LibdeflateCompress(FilterRows(picture, [](int y) { return 4 - y % 5; }), 6);
  const PngChunk text{"tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}};
  const PngChunk ztxt{"zTXt", {'k', 0, 0, 0x78, 0x9C, 0x03, 0, 0, 0, 0, 1}};
  const PngChunk itxt{"iTXt", {'k', 0, 0, 0, 0, 0, 'x'}};
  const PngChunk phys{"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}};
  const PngChunk time{"tIME", {0x07, 0xE8, 1, 2, 3, 4, 5}};
  const PngChunk priv{"prVt", Bytes(300, 7)};
  PngChunk gamma{"gAMA", {}};
  PutBE32(gamma.data, 45455);
  const PngChunk srgb{"sRGB", {0}};
  struct Case {
    const char* name;
    std::vector<PngChunk> before, after;
  };
  const Case cases[] = {
      {"text before", {text, ztxt, itxt}, {}},
      {"text after", {}, {text, itxt, ztxt}},
      {"pHYs, tIME and a private chunk", {phys, priv}, {time, priv}},
      {"sRGB", {srgb}, {}},
      {"sRGB with an sRGB gAMA", {gamma, srgb, phys}, {text}},
      {"an sRGB gAMA with sRGB", {srgb, gamma}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(DecodedAsLibpng(Assemble(ihdr, stream, {40}, c.before, c.after)));
  }
}

//------------------------------------------------------------------------------
// Refusals

TEST(PngFastPath, BadCrcInACriticalChunkIsRefused) {
  const Bytes png = WritePng(RandomImage(21, 9, 6, 31), [](int) { return 4; }, 6, {50});
  for (const char* type : {"IHDR", "IDAT", "IEND"}) {
    SCOPED_TRACE(type);
    Bytes damaged = png;
    const std::size_t at = FindChunk(damaged, type);
    ASSERT_NE(at, 0u);
    const std::size_t length = std::size_t(damaged[at + 2]) << 8 | damaged[at + 3];
    damaged[at + 8 + length + 3] ^= 0x01;
    EXPECT_TRUE(RefusedByBoth(damaged));
  }
  // The second IDAT chunk, past the first.
  Bytes damaged = png;
  const std::size_t second = FindChunk(damaged, "IDAT") + 12 + 50;
  damaged[second + 8 + 3] ^= 0x40;  // a data byte: the CRC no longer matches
  EXPECT_TRUE(RefusedByBoth(damaged));
}

TEST(PngFastPath, FilterBytesAboveFourAreRefused) {
  for (int colourType : {6, 2, 0}) {
    for (int badRow : {0, 3, 6}) {
      for (int bad : {5, 255}) {
        SCOPED_TRACE(ColourName(colourType) + ", filter " + std::to_string(bad) + " on row " +
                     std::to_string(badRow));
        const RawImage picture = RandomImage(13, 7, colourType, unsigned(badRow));
        EXPECT_TRUE(RefusedByBoth(WritePng(picture, [&](int y) { return y == badRow ? bad : 1; })));
      }
    }
  }
}

TEST(PngFastPath, AFileCutShortAnywhereIsRefused) {
  const PngChunk text{"tEXt", {'k', 0, 'v'}};
  const RawImage picture = RandomImage(9, 6, 6, 41);
  const Bytes png = Assemble(
      Header(picture), LibdeflateCompress(FilterRows(picture, [](int y) { return y % 5; }), 6),
      {30}, {text}, {text});
  for (std::size_t size = 0; size < png.size(); ++size) {
    SCOPED_TRACE("cut to " + std::to_string(size) + " of " + std::to_string(png.size()) + " bytes");
    const Bytes cut(png.begin(), png.begin() + long(size));
    if (size < 8 + 8 + 13 + 4) {
      // Within the signature and IHDR: nothing to decide on yet, or refused.
      EXPECT_TRUE(SameVerdict(cut));
      EXPECT_EQ(DecodePngWithLibpng(cut, {}).status, DecodeStatus::kCorrupt);
    } else {
      EXPECT_TRUE(RefusedByBoth(cut));
    }
  }
  // IEND missing altogether, the rest intact.
  Bytes noEnd = png;
  noEnd.resize(FindChunk(png, "IEND"));
  EXPECT_TRUE(RefusedByBoth(noEnd));
}

TEST(PngFastPath, ThePixelLimitIsCheckedBeforeDecoding) {
  const Bytes png = WritePng(RandomImage(40, 25, 6, 43));
  DecodeLimits limits;
  limits.maxPixels = 40 * 25 - 1;
  EXPECT_TRUE(RefusedByBoth(png, limits));
  limits.maxPixels = 40 * 25;
  EXPECT_TRUE(DecodedAsLibpng(png, limits));

  // Over the default limit (2^28) by one row, on a few bytes of data: refused
  // from the header.
  const RawImage huge{1 << 14, (1 << 14) + 1, 6, {}};
  EXPECT_TRUE(RefusedByBoth(Assemble(Header(huge), LibdeflateCompress(Bytes(64, 0), 6))));
  // Within it, on far too few bytes to fill it: the fast path takes no memory
  // for a stream that cannot decode, and libpng refuses it.
  const RawImage claim{1 << 13, 1 << 12, 6, {}};
  const Bytes tooLittle = Assemble(Header(claim), LibdeflateCompress(Bytes(64, 0), 6));
  EXPECT_TRUE(LeftToLibpng(tooLittle));
  EXPECT_EQ(DecodePngWithLibpng(tooLittle, {}).status, DecodeStatus::kCorrupt);
}

TEST(PngFastPath, AStreamOfTheWrongSizeIsLeftToLibpng) {
  const RawImage picture = RandomImage(17, 8, 6, 47);
  Bytes filtered = FilterRows(picture, [](int y) { return y % 5; });
  const Bytes ihdr = Header(picture);
  const std::size_t rowBytes = 1 + 17 * 4;

  Bytes shortStream(filtered.begin(), filtered.end() - long(rowBytes));  // a row missing
  Bytes oneByteShort(filtered.begin(), filtered.end() - 1);
  Bytes longStream = filtered;  // a row too many
  longStream.insert(longStream.end(), filtered.begin(), filtered.begin() + long(rowBytes));
  Bytes trailing = LibdeflateCompress(filtered, 6);  // data after the end of the stream
  trailing.insert(trailing.end(), {1, 2, 3});
  Bytes badAdler = LibdeflateCompress(filtered, 6);
  badAdler.back() ^= 1;

  for (const Bytes& stream :
       {LibdeflateCompress(shortStream, 6), LibdeflateCompress(oneByteShort, 6),
        LibdeflateCompress(longStream, 6), trailing, badAdler}) {
    const Bytes png = Assemble(ihdr, stream, {25});
    EXPECT_TRUE(LeftToLibpng(png));
    EXPECT_TRUE(SameVerdict(png));
  }
  // Too little data is refused in the end (by libpng).
  EXPECT_EQ(Decode(Assemble(ihdr, LibdeflateCompress(shortStream, 6))).status,
            DecodeStatus::kCorrupt);
}

//------------------------------------------------------------------------------
// Left to libpng

TEST(PngFastPath, OtherLayoutsAndColourChunksAreLeftToLibpng) {
  const RawImage rgba = RandomImage(8, 8, 6, 53);
  const Bytes stream = LibdeflateCompress(FilterRows(rgba, [](int) { return 0; }), 6);
  const Bytes ihdr = Header(rgba);
  PngChunk linearGamma{"gAMA", {}}, srgbGamma{"gAMA", {}}, otherGamma{"gAMA", {}};
  PutBE32(linearGamma.data, 100000);
  PutBE32(srgbGamma.data, 45455);
  PutBE32(otherGamma.data, 45000);
  const PngChunk srgb{"sRGB", {0}};
  PngChunk chrm{"cHRM", {}};
  for (int v : {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})
    PutBE32(chrm.data, std::uint32_t(v));
  PngChunk iccp{"iCCP", {'p', 0, 0}};
  const Bytes profile = ZlibStored(SrgbProfile());
  iccp.data.insert(iccp.data.end(), profile.begin(), profile.end());

  struct Case {
    const char* name;
    Bytes png;
  };
  PngPicture palette{8,  8, 3, 8, false, std::vector<std::uint16_t>(64, 1), {1, 2, 3, 4, 5, 6},
                     {}, {}};
  PngPicture deep{8, 8, 6, 16, false, std::vector<std::uint16_t>(256, 0x1234), {}, {}, {}};
  PngPicture interlaced{8, 8, 6, 8, true, std::vector<std::uint16_t>(256, 9), {}, {}, {}};
  PngPicture rgbKey{8, 8, 2, 8, false, std::vector<std::uint16_t>(192, 9), {}, {0, 9, 0, 9, 0, 9},
                    {}};
  PngPicture greyKey{8, 8, 0, 8, false, std::vector<std::uint16_t>(64, 9), {}, {0, 9}, {}};
  PngPicture twoBit{8, 8, 0, 2, false, std::vector<std::uint16_t>(64, 3), {}, {}, {}};
  const Case cases[] = {
      {"palette", EncodePng(palette)},
      {"16 bits", EncodePng(deep)},
      {"interlaced", EncodePng(interlaced)},
      {"RGB with tRNS", EncodePng(rgbKey)},
      {"grey with tRNS", EncodePng(greyKey)},
      {"2-bit grey", EncodePng(twoBit)},
      {"gAMA 1.0 alone", Assemble(ihdr, stream, {}, {linearGamma})},
      {"an sRGB gAMA alone", Assemble(ihdr, stream, {}, {srgbGamma})},
      {"sRGB with another gAMA", Assemble(ihdr, stream, {}, {srgb, otherGamma})},
      {"sRGB with cHRM", Assemble(ihdr, stream, {}, {srgb, chrm})},
      {"iCCP", Assemble(ihdr, stream, {}, {iccp})},
      {"sRGB with iCCP", Assemble(ihdr, stream, {}, {srgb, iccp})},
      {"sRGB twice", Assemble(ihdr, stream, {}, {srgb, srgb})},
      {"sRGB after IDAT", Assemble(ihdr, stream, {}, {}, {srgb})},
      {"sRGB intent 4", Assemble(ihdr, stream, {}, {PngChunk{"sRGB", {4}}})},
      {"a PLTE in RGBA", Assemble(ihdr, stream, {}, {PngChunk{"PLTE", {1, 2, 3}}})},
      {"an unknown critical chunk", Assemble(ihdr, stream, {}, {PngChunk{"CRIT", {1}}})},
      {"a damaged text chunk",
       [&] {
         Bytes png = Assemble(ihdr, stream, {}, {PngChunk{"tEXt", {'k', 0, 'v'}}});
         png[FindChunk(png, "tEXt") + 8] ^= 1;
         return png;
       }()},
      {"IDAT, text, IDAT",
       [&] {
         Bytes png = Assemble(ihdr, Bytes(stream.begin(), stream.begin() + 10), {}, {},
                              {PngChunk{"tEXt", {'k', 0}}});
         png.resize(png.size() - 12);  // IEND
         PutPngChunk(png, "IDAT", Bytes(stream.begin() + 10, stream.end()));
         PutPngChunk(png, "IEND", {});
         return png;
       }()},
      {"a zlib window of 16 KiB",
       [&] {
         Bytes small = stream;
         small[0] = 0x68;
         // Keep the level bits; make the header a multiple of 31 again.
         const int level = small[1] & 0xC0;
         small[1] = std::uint8_t(level + (31 - (0x68 * 256 + level) % 31) % 31);
         return Assemble(ihdr, small);
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(LeftToLibpng(c.png));
  }
}

// Damage of every kind, CRCs mended so that it gets past them: whatever the
// fast path decides, the decoder as a whole must agree with libpng.
TEST(PngFastPath, DamagedFilesGetLibpngsVerdict) {
  std::mt19937 random(61);
  const PngChunk text{"tEXt", {'k', 0, 'v'}};
  PngChunk gamma{"gAMA", {}};
  PutBE32(gamma.data, 45455);
  std::vector<Bytes> seeds;
  for (int colourType : kColourTypes) {
    const RawImage picture = RandomImage(11, 6, colourType, unsigned(colourType), true);
    const Bytes filtered = FilterRows(picture, [](int y) { return y % 5; });
    seeds.push_back(Assemble(Header(picture), LibdeflateCompress(filtered, 9), {16},
                             {text, gamma, PngChunk{"sRGB", {0}}}));
    seeds.push_back(Assemble(Header(picture), ZlibStored(filtered), {40}, {}, {text}));
  }
  int decoded = 0;
  for (int i = 0; i < 4000; ++i) {
    Bytes png = seeds[random() % seeds.size()];
    const int edits = 1 + int(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = 8 + random() % (png.size() - 8);
      switch (random() % 4) {
        case 0:
          png[at] = std::uint8_t(random());
          break;
        case 1:
          png[at] ^= std::uint8_t(1u << (random() % 8));
          break;
        case 2:
          png.erase(png.begin() + long(at));
          break;
        default:
          png.insert(png.begin() + long(at), std::uint8_t(random()));
          break;
      }
    }
    if (random() % 4) FixCrcs(png);
    SCOPED_TRACE("case " + std::to_string(i));
    const Outcome outcome = DecodeBoth(png);
    decoded += outcome.handled && bool(outcome.fast);
    ASSERT_TRUE(SameVerdict(png));
    // Reduced by 2, inflated a band at a time.
    ASSERT_TRUE(SameVerdict(png, {.neededSide = 2}, IdatInflation::kStreamed));
  }
  // Some damage leaves a decodable file (a changed text chunk, a sample in a
  // stored block whose checksum is wrong only for libpng to forgive, ...).
  EXPECT_GT(decoded, 0);
}

//------------------------------------------------------------------------------
// The kernels against their plain form

TEST(PngUnfilter, VectorRowsMatchTheScalarReference) {
  std::mt19937 random(71);
  for (int channels : {3, 4})
    for (unsigned filter = 0; filter < codecs::kPngFilterCount; ++filter)
      for (std::size_t width = 1; width <= 40; ++width)
        for (bool first : {true, false}) {
          SCOPED_TRACE("channels " + std::to_string(channels) + ", filter " +
                       std::to_string(filter) + ", width " + std::to_string(width) +
                       (first ? ", first row" : ""));
          // Exactly sized rows: reading a byte past either would show under ASan.
          Bytes in(width * std::size_t(channels)), prior(width * 4);
          for (auto& b : in) b = std::uint8_t(random());
          // The row above is an already decoded one, so it has four bytes per pixel even when the
          // input has three. For RGB its alpha must be 255, as in rows the kernel writes itself.
          for (std::size_t x = 0; x < width * 4; ++x)
            prior[x] = channels == 3 && x % 4 == 3 ? 255 : std::uint8_t(random());
          Bytes fast(width * 4), plain(width * 4);
          const std::uint8_t* above = first ? nullptr : prior.data();
          codecs::UnfilterRowToRgba(filter, in.data(), above, fast.data(), width, channels);
          codecs::UnfilterRowToRgbaScalar(filter, in.data(), above, plain.data(), width, channels);
          // Compares complete output rows, alpha included, so for three channels the filled-in
          // alpha has to agree too.
          EXPECT_EQ(fast, plain);
        }
}

TEST(PngUnfilter, PaethRowPairsMatchTwoSingleRows) {
  std::mt19937 random(73);
  for (int channels : {3, 4})
    for (std::size_t width = 1; width <= 40; ++width) {
      SCOPED_TRACE("channels " + std::to_string(channels) + ", width " + std::to_string(width));
      Bytes in0(width * std::size_t(channels)), in1(in0.size()), prior(width * 4);
      // One byte in four is drawn from 0 to 2, which makes equal neighbours and Paeth ties much
      // more common than plain random bytes would.
      for (auto* row : {&in0, &in1, &prior})
        for (auto& b : *row) b = std::uint8_t(random() % 4 ? random() : random() % 3);
      if (channels == 3)
        for (std::size_t x = 3; x < prior.size(); x += 4) prior[x] = 255;
      Bytes pair0(width * 4), pair1(width * 4), single0(width * 4), single1(width * 4);
      // Decodes two rows in one call, where the second needs the first as its row above while that
      // one is still being restored.
      codecs::UnfilterPaethRowPairToRgba(in0.data(), in1.data(), prior.data(), pair0.data(),
                                         pair1.data(), width, channels);
      codecs::UnfilterRowToRgbaScalar(4, in0.data(), prior.data(), single0.data(), width, channels);
      // The plain form does the same in sequence: the finished first row becomes the row above the
      // second. An error in the first row of the pair would therefore show in both comparisons.
      codecs::UnfilterRowToRgbaScalar(4, in1.data(), single0.data(), single1.data(), width,
                                      channels);
      EXPECT_EQ(pair0, single0);
      EXPECT_EQ(pair1, single1);
    }
}

}  // namespace
}  // namespace glyphmint::codecs_test
