/*
 * Builds image files in memory for the codec tests, runs the decoder on them and checks the pixels
 * that come back. The PNG and BMP writers turn a picture description into bytes without checking
 * it, so the same code serves valid and deliberately broken files. Files from other formats come
 * from a Python script run once per process, whose output folder is shared by all later callers.
 * Decoded results pass through DecodedBitmap, which establishes the pixel layout that PixelAt and
 * ExpectQuadrants then rely on. Helpers report problems as test failures, and those returning a
 * pointer give null, so a test must check it before reading pixels.
 */
#include "tests/codecs/CodecTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/support/TestSupport.h"

namespace glyphmint::codecs_test {

// The tolerance is inclusive and applies to each channel by itself, alpha too: with 2, a red of
// 222 matches 220 but 223 does not.
bool Near(const Rgba& got, const Rgba& want, int tolerance) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

DecodedImage Decode(const Bytes& bytes, const DecodeLimits& limits) {
  return LoadImageFromData(bytes, limits);
}

// The pointer returned belongs to the image, so the image must outlive it; calling this on a
// temporary would leave it dangling. A mismatch in size is recorded as a failure, yet the bitmap
// is still returned.
const BitmapImageRep* DecodedBitmap(const DecodedImage& image) {
  if (image.reps.size() != 1) {
    ADD_FAILURE() << "expected one representation, got " << image.reps.size();
    return nullptr;
  }
  const auto* bitmap = dynamic_cast<const BitmapImageRep*>(image.reps[0].get());
  // PixelAt reads four bytes a pixel in R, G, B, A order without looking at the format, so other
  // layouts have to be turned away here.
  if (!bitmap || !bitmap->isRGBA8() || bitmap->isPremultiplied()) {
    ADD_FAILURE() << "expected an 8-bit RGBA bitmap, colour not premultiplied";
    return nullptr;
  }
  EXPECT_EQ(image.size.width, float(bitmap->pixelsWide()));
  EXPECT_EQ(image.size.height, float(bitmap->pixelsHigh()));
  return bitmap;
}

// Compares two decodings of any pixel format byte for byte. The ASSERT macros leave only this
// function, so a caller goes on after a mismatch unless it checks for failures itself.
void ExpectSameDecoding(const DecodedImage& got, const DecodedImage& want) {
  ASSERT_EQ(got.status, want.status);
  ASSERT_EQ(got.reps.size(), want.reps.size());
  EXPECT_EQ(got.size.width, want.size.width);
  EXPECT_EQ(got.size.height, want.size.height);
  // Two failed decodings agree once status, count and size do. For a representation that is not a
  // bitmap the contents are not compared, and only the first representation is looked at.
  if (got.reps.empty() || !got.reps[0]->isBitmap()) return;
  ASSERT_TRUE(want.reps[0]->isBitmap());
  const auto& a = static_cast<const BitmapImageRep&>(*got.reps[0]);
  const auto& b = static_cast<const BitmapImageRep&>(*want.reps[0]);
  ASSERT_EQ(a.pixelsWide(), b.pixelsWide());
  ASSERT_EQ(a.pixelsHigh(), b.pixelsHigh());
  ASSERT_EQ(a.bitsPerPixel(), b.bitsPerPixel());
  ASSERT_EQ(a.bytesPerRow(), b.bytesPerRow());
  const std::size_t pixelBytes = std::size_t(a.bitsPerPixel() / 8);
  // Only the bytes of real pixels count. Padding at the end of a row may hold anything, so
  // comparing whole strides could report differences nobody can see.
  const std::size_t rowBytes = std::size_t(a.pixelsWide()) * pixelBytes;
  for (int y = 0; y < a.pixelsHigh(); ++y) {
    const std::uint8_t* rowA = a.bitmapData() + std::size_t(y) * std::size_t(a.bytesPerRow());
    const std::uint8_t* rowB = b.bitmapData() + std::size_t(y) * std::size_t(b.bytesPerRow());
    if (std::memcmp(rowA, rowB, rowBytes) == 0) continue;
    // The search needs no bound, because memcmp has just shown that some byte within rowBytes
    // differs. Byte 13 with 4-byte pixels is reported as column 3.
    std::size_t at = 0;
    while (rowA[at] == rowB[at]) ++at;
    FAIL() << "pixels differ first at " << at / pixelBytes << ", " << y;
  }
}

// Does no bounds check: x and y must lie inside the bitmap, with row 0 at the start of the data.
Rgba PixelAt(const BitmapImageRep& bitmap, int x, int y) {
  const std::uint8_t* p =
      bitmap.bitmapData() + std::size_t(y) * std::size_t(bitmap.bytesPerRow()) + std::size_t(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Samples one pixel in the middle of each quadrant, away from the borders where lossy compression
// blurs neighbouring colours. For 40 × 30 the columns are 10 and 30 and the rows 7 and 22.
void ExpectQuadrants(const BitmapImageRep& bitmap, int width, int height, int tolerance,
                     bool withAlpha) {
  ASSERT_EQ(bitmap.pixelsWide(), width);
  ASSERT_EQ(bitmap.pixelsHigh(), height);
  static const char* const kNames[4] = {"top left", "top right", "bottom left", "bottom right"};
  for (int q = 0; q < 4; ++q) {
    // Bit 0 of q chooses the right half and bit 1 the bottom half, which gives the order of
    // kNames; the colour and alpha tables are indexed in that same order.
    const int x = (q & 1) ? width * 3 / 4 : width / 4;
    const int y = (q & 2) ? height * 3 / 4 : height / 4;
    Rgba want = kQuadrantColours[std::size_t(q)];
    Rgba got = PixelAt(bitmap, x, y);
    if (withAlpha) {
      want.a = kQuadrantAlpha[std::size_t(q)];
      // Colour under full transparency is invisible and an encoder may change it, so only the
      // alpha is checked there, and exactly, whatever the tolerance.
      if (want.a == 0) {
        EXPECT_EQ(got.a, 0) << kNames[q];
        continue;
      }
    }
    EXPECT_TRUE(Near(got, want, tolerance)) << kNames[q] << ": got " << got << ", want " << want;
  }
}

//------------------------------------------------------------------------------
// PNG

namespace {

// The reflected CRC-32 that PNG uses, a byte at a time through a table built on the first call.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverting on entry undoes the inversion on return, so passing an earlier result as crc
  // continues over further data; the default of 0 starts from all ones.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace

// The length counts the data alone, while the checksum covers type and data but not the length. An
// empty IEND therefore takes 12 bytes: length 0, four letters and the CRC. The type must have four
// characters, which is not checked.
void PutPngChunk(Bytes& out, const std::string& type, const Bytes& data) {
  PutBE32(out, std::uint32_t(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  PutBE32(out, Crc32(out.data() + start, out.size() - start));
}

namespace {

// Samples per pixel by PNG colour type: a palette index (3) is a single sample like grey (0), and
// RGBA (6) falls to the default.
int Channels(int colourType) {
  switch (colourType) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    default:
      return 4;
  }
}

// Filter byte 0 and the packed samples of the pixels (x0 + i·dx, y) of one
// row of a (sub)image.
void PackPngRow(const PngPicture& picture, int y, int x0, int dx, Bytes& out) {
  const int channels = Channels(picture.colourType);
  out.push_back(0);
  int bitPosition = 0;
  std::uint8_t pending = 0;
  for (int x = x0; x < picture.width; x += dx) {
    for (int c = 0; c < channels; ++c) {
      // Samples are stored row by row with channels interleaved, and are addressed in the full
      // picture even when an interlace pass takes only some of them.
      const std::uint16_t v =
          picture.samples[(std::size_t(y) * std::size_t(picture.width) + std::size_t(x)) *
                              std::size_t(channels) +
                          std::size_t(c)];
      if (picture.bitDepth == 16) {
        out.push_back(std::uint8_t(v >> 8));
        out.push_back(std::uint8_t(v));
      } else if (picture.bitDepth == 8) {
        out.push_back(std::uint8_t(v));
      } else {
        // Samples fill a byte from the high bits down: at depth 2 the values 1, 2, 3 give 0x40,
        // 0x20 and 0x0C, together 0x6C. A value too large for the depth would spill into the bits
        // of its neighbours. Depths 1, 2 and 4 divide 8, so bitPosition reaches 8 exactly.
        pending |= std::uint8_t(v << (8 - picture.bitDepth - bitPosition));
        bitPosition += picture.bitDepth;
        if (bitPosition == 8) {
          out.push_back(pending);
          pending = 0;
          bitPosition = 0;
        }
      }
    }
  }
  // Each row starts on a byte of its own, so an unfinished byte is written with zeros in its low
  // bits: five 1-bit pixels take one byte, the last three bits unused.
  if (bitPosition) out.push_back(pending);
}

}  // namespace

void PutBE32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}
void PutBE16(Bytes& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

// Wraps data in a valid zlib stream without compressing it, so the PNG writer needs no compression
// library. A stored block holds at most 65535 bytes, the largest 16-bit length: 70000 bytes become
// blocks of 65535 and 4465. The loop runs at least once, because empty input still needs a final
// block.
Bytes ZlibStored(std::span<const std::uint8_t> data) {
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    const bool last = at + n == data.size();
    // The low bit marks the last block and the two type bits are zero for stored. The length must
    // start on a byte boundary, so the rest of this byte is padding.
    out.push_back(last ? 1 : 0);
    out.push_back(std::uint8_t(n));
    out.push_back(std::uint8_t(n >> 8));
    // The length is repeated with its bits inverted, low byte first, and an inflater rejects the
    // block if the two disagree.
    out.push_back(std::uint8_t(~n));
    out.push_back(std::uint8_t(~n >> 8));
    out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    at += n;
  } while (at < data.size());
  // Adler-32 of the uncompressed data. Since a starts at 1, even a single zero byte changes the
  // sum: it gives a = 1, b = 1, stored as 0x00010001. Reducing after each byte keeps both sums far
  // from overflow.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBE32(out, (b << 16) | a);
  return out;
}

// Chunk order matters to readers: colour chunks go before PLTE, tRNS after it, and all of them
// before the pixel data.
Bytes EncodePng(const PngPicture& picture) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBE32(header, std::uint32_t(picture.width));
  PutBE32(header, std::uint32_t(picture.height));
  header.push_back(std::uint8_t(picture.bitDepth));
  header.push_back(std::uint8_t(picture.colourType));
  header.push_back(0);
  header.push_back(0);
  header.push_back(picture.interlaced ? 1 : 0);
  PutPngChunk(out, "IHDR", header);
  for (const PngChunk& chunk : picture.colourChunks) PutPngChunk(out, chunk.type, chunk.data);
  if (!picture.palette.empty()) PutPngChunk(out, "PLTE", picture.palette);
  if (!picture.transparency.empty()) PutPngChunk(out, "tRNS", picture.transparency);

  Bytes raw;
  if (!picture.interlaced) {
    for (int y = 0; y < picture.height; ++y) PackPngRow(picture, y, 0, 1, raw);
  } else {
    // Adam7: (x0, y0, dx, dy) of each pass; empty passes have no rows at all.
    static constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& pass : kPasses) {
      // Without this, a pass with no columns would still write a filter byte for each row and
      // shift everything after it. At width 4 the second pass, starting at column 4, is skipped. A
      // pass with no rows needs no test, as its loop never runs.
      if (pass[0] >= picture.width) continue;
      for (int y = pass[1]; y < picture.height; y += pass[3])
        PackPngRow(picture, y, pass[0], pass[2], raw);
    }
  }
  PutPngChunk(out, "IDAT", ZlibStored(raw));
  PutPngChunk(out, "IEND", {});
  return out;
}

// Declares any size as 8-bit grey but always carries 64 zero bytes of pixel data, so a test can
// claim enormous dimensions with a tiny file. The checksums are correct, leaving the declared size
// as what a decoder has to judge.
Bytes PngDeclaring(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBE32(header, width);
  PutBE32(header, height);
  header.insert(header.end(), {8, 0, 0, 0, 0});
  PutPngChunk(out, "IHDR", header);
  PutPngChunk(out, "IDAT", ZlibStored(Bytes(64, 0)));
  PutPngChunk(out, "IEND", {});
  return out;
}

//------------------------------------------------------------------------------
// BMP

namespace {
void PutLE32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void PutLE16(Bytes& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
}  // namespace

// Writes header, masks, palette and pixels without the 14-byte file header that EncodeBmp adds.
// The fields are written as given, even when they contradict each other, which the tests of
// malformed files depend on.
Bytes EncodeDib(const BmpPicture& picture) {
  Bytes out;
  PutLE32(out, picture.headerSize);
  // The 12-byte header has 16-bit sizes and no room for compression, colour count or masks, so
  // those members of the picture are ignored here.
  if (picture.headerSize == 12) {
    PutLE16(out, std::uint16_t(picture.width));
    PutLE16(out, std::uint16_t(picture.height));
    PutLE16(out, 1);
    PutLE16(out, std::uint16_t(picture.bitsPerPixel));
  } else {
    PutLE32(out, std::uint32_t(picture.width));
    // A negative height, meaning rows from the top down, is kept as two's complement: -3 is
    // written as 0xFFFFFFFD.
    PutLE32(out, std::uint32_t(picture.height));
    PutLE16(out, 1);
    PutLE16(out, std::uint16_t(picture.bitsPerPixel));
    PutLE32(out, picture.compression);
    PutLE32(out, std::uint32_t(picture.pixels.size()));
    PutLE32(out, 2835);
    PutLE32(out, 2835);
    PutLE32(out, picture.coloursUsed);
    PutLE32(out, 0);
    // Masks inside the header from 52 bytes on; after a 40-byte one.
    for (std::uint32_t mask : picture.masks) PutLE32(out, mask);
    // The fields above fill 40 bytes. With headerSize 124 and four masks, 56 bytes are written and
    // 68 zeros follow. With 40 and three masks the target is 52, already reached, so nothing is
    // added and the palette or pixels follow the masks directly.
    while (out.size() <
           picture.headerSize + (picture.headerSize == 40 ? picture.masks.size() * 4 : 0))
      out.push_back(0);
  }
  out.insert(out.end(), picture.palette.begin(), picture.palette.end());
  out.insert(out.end(), picture.pixels.begin(), picture.pixels.end());
  return out;
}

Bytes EncodeBmp(const BmpPicture& picture) {
  const Bytes dib = EncodeDib(picture);
  // Taking the pixels off the total counts header, masks and palette, whichever are present: 54
  // for a plain 24-bit picture, 1078 with a 40-byte header and 256 palette entries of four bytes.
  const std::size_t pixelOffset = 14 + dib.size() - picture.pixels.size();
  Bytes out = {'B', 'M'};
  PutLE32(out, std::uint32_t(14 + dib.size()));
  PutLE32(out, 0);
  PutLE32(out, std::uint32_t(pixelOffset));
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

//------------------------------------------------------------------------------
// Pillow fixtures

namespace {

// Writes every fixture into argv[1]; profiles are read from there.
const char* const kFixtureScript = R"PY(
import os, sys
from PIL import Image

out = sys.argv[1]
W, H = 40, 30
COLORS = [(220, 30, 40), (30, 200, 60), (40, 50, 210), (240, 220, 40)]
ALPHA = [255, 160, 64, 0]

def quadrants(w=W, h=H, alpha=False):
    im = Image.new("RGBA" if alpha else "RGB", (w, h))
    boxes = [(0, 0, w // 2, h // 2), (w // 2, 0, w, h // 2), (0, h // 2, w // 2, h), (w // 2, h // 2, w, h)]
    for q, box in enumerate(boxes):
        im.paste(COLORS[q] + ((ALPHA[q],) if alpha else ()), box)
    return im

def path(name):
    return os.path.join(out, name)

def profile(name):
    return open(path(name), "rb").read()

q = quadrants()
qa = quadrants(alpha=True)
flat = Image.new("RGB", (16, 16), (128, 128, 128))
flat_grey = Image.new("L", (16, 16), 128)

# The quadrants in ink: red, green and blue from two inks each, grey from half black.
cmyk = Image.new("CMYK", (W, H))
for q_index, box in enumerate([(0, 0, W // 2, H // 2), (W // 2, 0, W, H // 2),
                               (0, H // 2, W // 2, H), (W // 2, H // 2, W, H)]):
    cmyk.paste([(0, 255, 255, 0), (255, 0, 255, 0), (255, 255, 0, 0), (0, 0, 0, 128)][q_index], box)

# JPEG
q.save(path("rgb.jpg"), quality=95, subsampling=0)
q.save(path("ycbcr420.jpg"), quality=90)
q.save(path("progressive.jpg"), quality=95, subsampling=0, progressive=True)
q.convert("L").save(path("grey.jpg"), quality=95)
cmyk.save(path("cmyk.jpg"), quality=95)
# Each orientation: stored so that applying the tag gives the quadrants upright.
undo = {2: Image.FLIP_LEFT_RIGHT, 3: Image.ROTATE_180, 4: Image.FLIP_TOP_BOTTOM, 5: Image.TRANSPOSE,
        6: Image.ROTATE_90, 7: Image.TRANSVERSE, 8: Image.ROTATE_270}
for n in range(1, 9):
    stored = q.transpose(undo[n]) if n > 1 else q
    exif = Image.Exif()
    exif[0x0112] = n
    stored.save(path("orient%d.jpg" % n), quality=95, subsampling=0, exif=exif.tobytes())
tall = quadrants(240, 400)
exif = Image.Exif()
exif[0x0112] = 6
tall.transpose(undo[6]).save(path("large-orient6.jpg"), quality=90, exif=exif.tobytes())
flat.save(path("linear.jpg"), quality=95, icc_profile=profile("linear-rgb.icc"))
flat.save(path("srgb.jpg"), quality=95, icc_profile=profile("srgb.icc"))
flat_grey.save(path("linear-grey.jpg"), quality=95, icc_profile=profile("linear-grey.icc"))
cmyk.save(path("cmyk-constant.jpg"), quality=95, icc_profile=profile("constant-cmyk.icc"))
# A profile too large for one marker: split over several APP2 markers.
big = bytearray(profile("linear-rgb.icc")) + bytes(150000)
big[0:4] = len(big).to_bytes(4, "big")
flat.save(path("linear-big-profile.jpg"), quality=95, icc_profile=bytes(big))

# WebP
q.save(path("lossless.webp"), lossless=True)
q.save(path("lossy.webp"), quality=90)
qa.save(path("alpha.webp"), lossless=True, exact=True)
qa.save(path("alpha-lossy.webp"), quality=90)
second = Image.new("RGB", (W, H), (10, 10, 10))
q.save(path("animated.webp"), save_all=True, append_images=[second], duration=100, loop=0, lossless=True)
flat.save(path("linear.webp"), lossless=True, icc_profile=profile("linear-rgb.icc"))

# GIF: the quadrants as palette indices 0 to 3; index 0 (top left) transparent.
p = Image.new("P", (W, H))
p.putpalette([c for colour in COLORS for c in colour] + [0, 0, 0] * 252)
for q_index, box in enumerate([(0, 0, W // 2, H // 2), (W // 2, 0, W, H // 2),
                               (0, H // 2, W // 2, H), (W // 2, H // 2, W, H)]):
    p.paste(q_index, box)
p.save(path("transparent.gif"), transparency=0, interlace=0, optimize=False)
p.save(path("interlaced.gif"), interlace=1, optimize=False)
# Noise of 256 colours: LZW data larger than one read of the input.
noise = Image.frombytes("P", (300, 300), bytes((i * 7919 + (i >> 5) * 104729) % 251 for i in range(90000)))
noise.putpalette([(i * 37) % 256 for i in range(768)])
noise.save(path("noisy.gif"), optimize=False)

# TIFF
q.save(path("rgb.tif"))
q.save(path("rgb-lzw.tif"), compression="tiff_lzw")
q.save(path("rgb-deflate.tif"), compression="tiff_adobe_deflate")
q.save(path("rgb-jpeg.tif"), compression="jpeg", quality=95)
q.convert("L").save(path("grey.tif"))
p.save(path("palette.tif"))
cmyk.save(path("cmyk.tif"))
qa.save(path("rgba.tif"))
Image.new("LA", (W, H), (200, 96)).save(path("grey-alpha.tif"))
flat.save(path("linear.tif"), icc_profile=profile("linear-rgb.icc"))
for n in range(1, 9):
    (q.transpose(undo[n]) if n > 1 else q).save(path("orient%d.tif" % n), tiffinfo={274: n})

# BMP
q.save(path("rgb24.bmp"))
p.save(path("palette8.bmp"))

# JPEG 2000 (for icns elements of older files), lossless.
quadrants(64, 64).save(path("quadrants.jp2"), irreversible=False)

# ICO: three sizes of the quadrants with alpha, as PNG and as BMP entries.
big_qa = quadrants(48, 48, alpha=True)
big_qa.save(path("png-entries.ico"), sizes=[(16, 16), (48, 48), (32, 32)])
big_qa.save(path("bmp-entries.ico"), sizes=[(16, 16), (48, 48), (32, 32)], bitmap_format="bmp")
)PY";

}  // namespace

// Null means either that Pillow is not available, which is no failure, or that the script failed.
// The result of the first call is kept, null included, so the script is never tried twice and its
// failure is reported only by the test that ran it first.
const std::filesystem::path* PillowFixtures() {
  static const std::unique_ptr<testing::TempDir> folder =
      []() -> std::unique_ptr<testing::TempDir> {
    if (!testing::havePillow()) return nullptr;
    auto dir = std::make_unique<testing::TempDir>();
    const std::pair<const char*, Bytes> profiles[] = {
        {"linear-rgb.icc", LinearRgbProfile()},
        {"linear-grey.icc", LinearGrayProfile()},
        {"srgb.icc", SrgbProfile()},
        {"constant-cmyk.icc", ConstantGreyCmykProfile()}};
    // The profiles must be in the folder before the script starts, since it opens them by these
    // names to embed them in its pictures.
    for (const auto& [name, bytes] : profiles) testing::writeFile(*dir / name, bytes);
    const testing::CommandResult result =
        testing::runPython(kFixtureScript, {dir->path().string()});
    if (result.status != 0) {
      ADD_FAILURE() << "the fixture script failed:\n" << result.err;
      return nullptr;
    }
    return dir;
  }();
  return folder ? &folder->path() : nullptr;
}

// Returns no bytes when there are no fixtures, without adding a failure of its own. With a folder
// present, an empty file counts as missing.
Bytes PillowFixture(const std::string& name) {
  const std::filesystem::path* folder = PillowFixtures();
  if (!folder) return {};
  Bytes bytes = testing::readFile(*folder / name);
  if (bytes.empty()) ADD_FAILURE() << "fixture " << name << " is missing";
  return bytes;
}

// GoogleTest allows only letters, digits and underscores in these names, so the extension and
// hyphens go: "rgb-lzw.tif" becomes "rgblzw". Names must stay unique within a suite, so "grey.jpg"
// and "grey.tif" could not share one.
std::string PictureFileName(const ::testing::TestParamInfo<PictureFile>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.find('.'));
  std::erase(name, '-');
  return name;
}

}  // namespace glyphmint::codecs_test
