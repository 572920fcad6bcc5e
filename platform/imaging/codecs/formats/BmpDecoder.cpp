// BMP: our own reader of Windows and OS/2 bitmaps. Every offset and size it
// reads is checked against the bytes it has before use.
//
// File header (14 bytes, little-endian):
//   0 "BM"   2 file size (ignored)   6 reserved   10 offset of the pixels
// DIB header (from 14):
//   0 header size: 12 (OS/2 1.x core), 16-64 (OS/2 2.x), 40 (info),
//     52 (+ RGB masks), 56 (+ alpha mask), 108 (v4), 124 (v5)
//   core: 4 width (u16), 6 height (u16), 8 planes, 10 bits per pixel
//   else: 4 width (s32), 8 height (s32, negative: rows top down), 12 planes,
//         14 bits per pixel, 16 compression, 20 image size, 24/28 resolution,
//         32 colours used, 36 important colours, 40 R/G/B masks, 52 alpha mask
// Then the masks of BI_BITFIELDS (12 bytes) or BI_ALPHABITFIELDS (16) when
// the header is the 40-byte one, then the palette (3 bytes an entry for core
// headers, 4 otherwise), then the pixels: rows bottom up unless the height is
// negative, each padded to 4 bytes.

#include "platform/imaging/codecs/formats/BmpDecoder.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "platform/core/BytesAndSizes.h"
#include "platform/imaging/codecs/CodecSupport.h"

namespace glyphmint::codecs {
namespace {

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitfields = 3,
  kAlphaBitfields = 6,
};

constexpr std::size_t kFileHeaderSize = 14;

// One channel of a bitfields layout: value = (pixel & mask) >> shift, scaled
// from 0..max to 0..255.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (mask) {
      shift = std::countr_zero(mask);
      max = mask >> shift;
    }
  }
  std::uint8_t extract(std::uint32_t pixel) const {
    if (!max) return 0;
    const std::uint64_t v = (pixel & mask) >> shift;
    return std::uint8_t((v * 255 + max / 2) / max);
  }
};

struct Palette {
  std::uint8_t rgb[256][3] = {};
  unsigned count = 0;
};

struct Layout {
  std::uint32_t headerSize = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // rows of the image (without an icon's mask)
  bool topDown = false;
  unsigned bitsPerPixel = 0;
  std::uint32_t compression = kRgb;
  Channel red, green, blue, alpha;
  Palette palette;
  std::size_t pixelOffset = 0;
};

// Writes palette entry `index` as an opaque pixel; an index past the palette
// shows black.
inline void PutIndex(const Palette& palette, unsigned index, std::uint8_t* out) {
  if (index < palette.count)
    std::memcpy(out, palette.rgb[index], 3);
  else
    out[0] = out[1] = out[2] = 0;
  out[3] = 255;
}

DecodeStatus ReadLayout(const DibSource& source, const DecodeLimits& limits, Layout& layout) {
  constexpr DecodeStatus kCorrupt = DecodeStatus::kCorrupt;
  constexpr DecodeStatus kUnsupported = DecodeStatus::kUnsupported;
  const Bytes bytes = source.bytes;
  const std::size_t h = source.headerOffset;
  if (h > bytes.size() || bytes.size() - h < 12) return kCorrupt;
  const std::uint8_t* p = bytes.data() + h;
  layout.headerSize = LoadLE32(p);
  const std::uint32_t size = layout.headerSize;
  const bool core = size == 12;
  if (!core && !(size >= 16 && size <= 64) && size != 108 && size != 124) return kUnsupported;
  if (bytes.size() - h < size) return kCorrupt;

  std::uint32_t coloursUsed = 0;
  std::int64_t storedHeight = 0;
  if (core) {
    layout.width = LoadLE16(p + 4);
    storedHeight = LoadLE16(p + 6);
    layout.bitsPerPixel = LoadLE16(p + 10);
  } else {
    layout.width = std::int32_t(LoadLE32(p + 4));
    const std::int32_t rawHeight = std::int32_t(LoadLE32(p + 8));
    if (rawHeight == INT_MIN) return kCorrupt;  // cannot be negated
    layout.topDown = rawHeight < 0;
    storedHeight = rawHeight < 0 ? -std::int64_t(rawHeight) : rawHeight;
    layout.bitsPerPixel = LoadLE16(p + 14);
    if (size >= 20) layout.compression = LoadLE32(p + 16);
    if (size >= 36) coloursUsed = LoadLE32(p + 32);
    // OS/2 2.x uses 3 and 4 for Huffman and RLE24, which we do not read.
    if (size == 64 && layout.compression > kRle4) return kUnsupported;
  }
  if (source.iconEntry) {
    if (layout.topDown) return kCorrupt;
    storedHeight /= 2;  // the image and its AND mask
  }
  layout.height = storedHeight;
  if (const DecodeStatus status = SizeStatus(std::uint64_t(layout.width > 0 ? layout.width : 0),
                                             std::uint64_t(layout.height), limits);
      status != DecodeStatus::kOk)
    return status;

  const unsigned bpp = layout.bitsPerPixel;
  switch (layout.compression) {
    case kRgb:
      if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return kUnsupported;
      break;
    case kRle8:
    case kRle4:
      if (bpp != (layout.compression == kRle8 ? 8u : 4u) || layout.topDown || source.iconEntry)
        return kUnsupported;
      break;
    case kBitfields:
    case kAlphaBitfields:
      if (bpp != 16 && bpp != 32) return kUnsupported;
      break;
    default:
      return kUnsupported;  // embedded JPEG or PNG, OS/2 Huffman, CMYK variants
  }

  // Masks: inside the header from 52 bytes on, after a 40-byte one.
  std::size_t afterHeader = h + size;
  const bool bitfields = layout.compression == kBitfields || layout.compression == kAlphaBitfields;
  if (bitfields) {
    const unsigned maskCount = layout.compression == kAlphaBitfields || size >= 56 ? 4 : 3;
    const std::size_t maskBytes = maskCount * 4;
    if (size < 40 || bytes.size() - (h + 40) < maskBytes) return kCorrupt;
    if (size == 40) afterHeader += maskBytes;
    const std::uint32_t usable = bpp == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    layout.red = Channel(LoadLE32(p + 40) & usable);
    layout.green = Channel(LoadLE32(p + 44) & usable);
    layout.blue = Channel(LoadLE32(p + 48) & usable);
    if (maskCount == 4) layout.alpha = Channel(LoadLE32(p + 52) & usable);
  } else if (bpp == 16) {
    layout.red = Channel(0x7C00), layout.green = Channel(0x03E0), layout.blue = Channel(0x001F);
  } else if (bpp == 24 || bpp == 32) {
    layout.red = Channel(0xFF0000), layout.green = Channel(0xFF00), layout.blue = Channel(0xFF);
    if (bpp == 32 && source.iconEntry) layout.alpha = Channel(0xFF000000u);
  }

  // Palette.
  if (bpp <= 8) {
    const unsigned entrySize = core ? 3 : 4;
    unsigned count = 1u << bpp;
    if (coloursUsed != 0 && coloursUsed < count) count = coloursUsed;
    std::size_t end = bytes.size();
    if (source.pixelOffset && *source.pixelOffset > afterHeader)
      end = std::min<std::size_t>(*source.pixelOffset, bytes.size());
    if (afterHeader > end) return kCorrupt;
    const std::size_t fits = (end - afterHeader) / entrySize;
    if (!source.pixelOffset && fits < count) return kCorrupt;  // an icon's palette must be whole
    if (fits < count) count = unsigned(fits);
    layout.palette.count = count;
    for (unsigned i = 0; i < count; ++i) {
      const std::uint8_t* e = bytes.data() + afterHeader + i * entrySize;
      layout.palette.rgb[i][0] = e[2], layout.palette.rgb[i][1] = e[1],
      layout.palette.rgb[i][2] = e[0];
    }
    afterHeader += std::size_t(count) * entrySize;
  }
  layout.pixelOffset = source.pixelOffset ? *source.pixelOffset : afterHeader;
  return layout.pixelOffset <= bytes.size() ? DecodeStatus::kOk : kCorrupt;
}

std::uint64_t RowStride(std::uint64_t width, unsigned bitsPerPixel) {
  return (width * bitsPerPixel + 31) / 32 * 4;
}

// Uncompressed rows. False when the file ends before the last row.
bool DecodeRows(Bytes bytes, const Layout& layout, BitmapImageRep& bitmap) {
  const std::uint64_t stride = RowStride(std::uint64_t(layout.width), layout.bitsPerPixel);
  std::uint64_t needed = 0;
  if (!CheckedMul(stride, std::uint64_t(layout.height), &needed) ||
      needed > bytes.size() - layout.pixelOffset)
    return false;
  const int width = int(layout.width), height = int(layout.height);
  const unsigned bpp = layout.bitsPerPixel;
  std::uint8_t* pixels = bitmap.bitmapData();
  const std::size_t outStride = std::size_t(bitmap.bytesPerRow());
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* in = bytes.data() + layout.pixelOffset + std::size_t(stride) * row;
    const int y = layout.topDown ? row : height - 1 - row;
    std::uint8_t* out = pixels + outStride * std::size_t(y);
    for (int x = 0; x < width; ++x, out += 4) {
      switch (bpp) {
        case 1:
          PutIndex(layout.palette, (in[x >> 3] >> (7 - (x & 7))) & 1, out);
          break;
        case 4:
          PutIndex(layout.palette, (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF, out);
          break;
        case 8:
          PutIndex(layout.palette, in[x], out);
          break;
        default: {
          std::uint32_t v = 0;
          if (bpp == 16)
            v = LoadLE16(in + 2 * x);
          else if (bpp == 24)
            v = in[3 * x] | (in[3 * x + 1] << 8) | (std::uint32_t(in[3 * x + 2]) << 16);
          else
            v = LoadLE32(in + 4 * x);
          out[0] = layout.red.extract(v);
          out[1] = layout.green.extract(v);
          out[2] = layout.blue.extract(v);
          out[3] = layout.alpha.mask ? layout.alpha.extract(v) : 255;
        }
      }
    }
  }
  return true;
}

// RLE8 and RLE4: pairs of (count, value) runs, or 0 and an escape: 0 end of
// row, 1 end of bitmap, 2 a move by (dx, dy), 3..255 that many literal
// pixels padded to an even byte count. Pixels no run reaches stay
// transparent. False when the data ends before the end-of-bitmap escape.
bool DecodeRle(Bytes bytes, const Layout& layout, BitmapImageRep& bitmap) {
  const bool four = layout.compression == kRle4;
  const std::int64_t width = layout.width, height = layout.height;
  std::uint8_t* pixels = bitmap.bitmapData();
  const std::size_t outStride = std::size_t(bitmap.bytesPerRow());
  auto put = [&](std::int64_t x, std::int64_t y, unsigned index) {
    if (x < width && y < height)
      PutIndex(layout.palette, index, pixels + outStride * std::size_t(height - 1 - y) + x * 4);
  };

  const std::uint8_t* data = bytes.data();
  std::size_t at = layout.pixelOffset;
  const std::size_t end = bytes.size();
  std::int64_t x = 0, y = 0;
  // Each step consumes at least two bytes.
  while (end - at >= 2) {
    const unsigned count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i, ++x)
        put(x, y, four ? ((i & 1) ? value & 0xF : value >> 4) : value);
      continue;
    }
    if (value == 0) {
      x = 0, ++y;
    } else if (value == 1) {
      return true;
    } else if (value == 2) {
      if (end - at < 2) return false;
      x += data[at], y += data[at + 1];
      at += 2;
    } else {
      const std::size_t literalBytes = four ? (value + 1) / 2 : value;
      const std::size_t padded = (literalBytes + 1) & ~std::size_t(1);
      if (end - at < padded) return false;
      for (unsigned i = 0; i < value; ++i, ++x) {
        const unsigned b = data[at + (four ? i / 2 : i)];
        put(x, y, four ? ((i & 1) ? b & 0xF : b >> 4) : b);
      }
      at += padded;
    }
    if (y >= height) return true;  // nothing further can be drawn
  }
  return false;
}

// An icon's AND mask: 1-bit rows, bottom up, after the colour rows; a set bit
// is a transparent pixel.
bool ApplyAndMask(Bytes bytes, const Layout& layout, BitmapImageRep& bitmap) {
  const std::uint64_t colourBytes =
      RowStride(std::uint64_t(layout.width), layout.bitsPerPixel) * std::uint64_t(layout.height);
  const std::uint64_t maskStride = RowStride(std::uint64_t(layout.width), 1);
  const std::uint64_t maskBytes = maskStride * std::uint64_t(layout.height);
  const std::uint64_t available = bytes.size() - layout.pixelOffset;
  if (colourBytes > available || maskBytes > available - colourBytes) return false;
  const std::uint8_t* mask = bytes.data() + layout.pixelOffset + colourBytes;
  const int width = int(layout.width), height = int(layout.height);
  std::uint8_t* pixels = bitmap.bitmapData();
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* in = mask + std::size_t(maskStride) * row;
    std::uint8_t* out = pixels + std::size_t(bitmap.bytesPerRow()) * std::size_t(height - 1 - row);
    for (int x = 0; x < width; ++x)
      if ((in[x >> 3] >> (7 - (x & 7))) & 1) std::memset(out + x * 4, 0, 4);
  }
  return true;
}

bool AllAlphaZero(const BitmapImageRep& bitmap) {
  const std::uint8_t* p = bitmap.bitmapData();
  const std::size_t count = std::size_t(bitmap.pixelsWide()) * bitmap.pixelsHigh();
  for (std::size_t i = 0; i < count; ++i)
    if (p[i * 4 + 3] != 0) return false;
  return true;
}

}  // namespace

std::shared_ptr<BitmapImageRep> DecodeDib(const DibSource& source, const DecodeLimits& limits,
                                          DecodeStatus* why) {
  DecodeStatus ignored;
  DecodeStatus& status = why ? *why : ignored;
  Layout layout;
  status = ReadLayout(source, limits, layout);
  if (status != DecodeStatus::kOk) return nullptr;
  auto bitmap = MakeOutputBitmap(int(layout.width), int(layout.height));
  status = DecodeStatus::kOutOfMemory;
  if (!bitmap) return nullptr;

  status = DecodeStatus::kCorrupt;  // from here on: cut short
  const bool rle = layout.compression == kRle8 || layout.compression == kRle4;
  if (!(rle ? DecodeRle(source.bytes, layout, *bitmap) : DecodeRows(source.bytes, layout, *bitmap)))
    return nullptr;

  const bool alphaFromPixels = layout.alpha.mask != 0;
  if (alphaFromPixels && AllAlphaZero(*bitmap)) {
    // Writers that put zeros in the alpha byte mean no alpha at all; an icon
    // then takes its transparency from the AND mask alone.
    MakeOpaque(bitmap->bitmapData(), std::size_t(layout.width) * std::size_t(layout.height));
    if (source.iconEntry && !ApplyAndMask(source.bytes, layout, *bitmap)) return nullptr;
  } else if (source.iconEntry && !alphaFromPixels) {
    if (!ApplyAndMask(source.bytes, layout, *bitmap)) return nullptr;
  }
  status = DecodeStatus::kOk;
  return bitmap;
}

bool SniffBmp(Bytes bytes) {
  if (bytes.size() < kFileHeaderSize + 4 || !StartsWith(bytes, "BM")) return false;
  const std::uint32_t headerSize = LoadLE32(bytes.data() + kFileHeaderSize);
  return headerSize == 12 || (headerSize >= 16 && headerSize <= 64) || headerSize == 108 ||
         headerSize == 124;
}

DecodedImage DecodeBmp(Bytes bytes, const DecodeLimits& limits) {
  if (bytes.size() < kFileHeaderSize) return DecodeFailure(DecodeStatus::kCorrupt);
  DibSource source;
  source.bytes = bytes;
  source.headerOffset = kFileHeaderSize;
  source.pixelOffset = LoadLE32(bytes.data() + 10);
  DecodeStatus status = DecodeStatus::kOk;
  auto bitmap = DecodeDib(source, limits, &status);
  if (!bitmap) return DecodeFailure(status);
  return SingleBitmapImage(std::move(bitmap));
}

}  // namespace glyphmint::codecs
