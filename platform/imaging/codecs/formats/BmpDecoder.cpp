// BMP: our own reader of Windows and OS/2 bitmaps. Every offset and size it
// reads is checked against the input's size before use; the pixels are read
// a band of rows at a time and reduced as they come when the caller allows.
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
#include <string>
#include <vector>

#include "platform/core/BytesAndSizes.h"
#include "platform/core/LastError.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/ReducedDecode.h"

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
  const ByteSource& input = source.input;
  const std::uint64_t total = input.size();
  const std::uint64_t h = source.headerOffset;
  if (h > total || total - h < 12) return kCorrupt;
  // The largest header, or a 40-byte one and the four masks after it.
  std::uint8_t header[124] = {};
  const std::size_t have = std::size_t(std::min<std::uint64_t>(sizeof header, total - h));
  if (!input.read(h, {header, have})) return kCorrupt;
  const std::uint8_t* p = header;
  layout.headerSize = LoadLE32(p);
  const std::uint32_t size = layout.headerSize;
  const bool core = size == 12;
  if (!core && !(size >= 16 && size <= 64) && size != 108 && size != 124) return kUnsupported;
  if (total - h < size) return kCorrupt;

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
      status != DecodeStatus::kOk) {
    if (status == DecodeStatus::kTooLarge)
      SetLastError(kFailureTooLarge, "a BMP picture of " + std::to_string(layout.width) + " x " +
                                         std::to_string(layout.height) +
                                         " pixels is beyond the limit of " +
                                         std::to_string(limits.maxPixels) + " pixels");
    return status;
  }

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
  std::uint64_t afterHeader = h + size;
  const bool bitfields = layout.compression == kBitfields || layout.compression == kAlphaBitfields;
  if (bitfields) {
    const unsigned maskCount = layout.compression == kAlphaBitfields || size >= 56 ? 4 : 3;
    const std::size_t maskBytes = maskCount * 4;
    if (size < 40 || total - (h + 40) < maskBytes) return kCorrupt;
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
    std::uint64_t end = total;
    if (source.pixelOffset && *source.pixelOffset > afterHeader)
      end = std::min<std::uint64_t>(*source.pixelOffset, total);
    if (afterHeader > end) return kCorrupt;
    const std::uint64_t fits = (end - afterHeader) / entrySize;
    if (!source.pixelOffset && fits < count) return kCorrupt;  // an icon's palette must be whole
    if (fits < count) count = unsigned(fits);
    layout.palette.count = count;
    std::uint8_t entries[256 * 4];
    if (!input.read(afterHeader, {entries, std::size_t(count) * entrySize})) return kCorrupt;
    for (unsigned i = 0; i < count; ++i) {
      const std::uint8_t* e = entries + i * entrySize;
      layout.palette.rgb[i][0] = e[2], layout.palette.rgb[i][1] = e[1],
      layout.palette.rgb[i][2] = e[0];
    }
    afterHeader += std::uint64_t(count) * entrySize;
  }
  layout.pixelOffset = source.pixelOffset ? *source.pixelOffset : afterHeader;
  return layout.pixelOffset <= total ? DecodeStatus::kOk : kCorrupt;
}

std::uint64_t RowStride(std::uint64_t width, unsigned bitsPerPixel) {
  return (width * bitsPerPixel + 31) / 32 * 4;
}

// One stored row brought to RGBA.
void ConvertRow(const std::uint8_t* in, const Layout& layout, std::uint8_t* out) {
  const int width = int(layout.width);
  const unsigned bpp = layout.bitsPerPixel;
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
          v = std::uint32_t(in[3 * x]) | std::uint32_t(in[3 * x + 1]) << 8 |
              std::uint32_t(in[3 * x + 2]) << 16;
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

// Rows are read from the input this many bytes at a time, at most (one row
// when a row is larger).
constexpr std::uint64_t kBandBytes = std::uint64_t(1) << 20;

// Stored rows of `stride` bytes from `offset` on, visited from the top of the
// picture down whatever their order in the input, a band at a time.
class StoredRows {
 public:
  StoredRows(const ByteSource& input, std::uint64_t offset, std::uint64_t stride, int height,
             bool topDown)
      : input_(input),
        offset_(offset),
        stride_(stride),
        height_(height),
        topDown_(topDown),
        bandRows_(int(std::clamp<std::uint64_t>(kBandBytes / stride, 1, std::uint64_t(height)))) {}

  // Stored row of picture row `y` (asked for in order from 0), or null when
  // the input cannot be read.
  const std::uint8_t* row(int y) {
    if (y < first_ || y >= first_ + rows_) {
      first_ = y;
      rows_ = std::min(bandRows_, height_ - y);
      // Bottom-up: picture rows y .. y + rows - 1 are stored rows
      // height - y - rows .. height - y - 1, one block.
      const std::uint64_t stored = topDown_ ? std::uint64_t(y) : std::uint64_t(height_ - y - rows_);
      band_.resize(std::size_t(stride_) * std::size_t(rows_));
      if (!input_.read(offset_ + stored * stride_, band_)) return nullptr;
    }
    const int index = topDown_ ? y - first_ : first_ + rows_ - 1 - y;
    return band_.data() + std::size_t(stride_) * std::size_t(index);
  }

 private:
  const ByteSource& input_;
  std::uint64_t offset_, stride_;
  int height_;
  bool topDown_;
  int bandRows_;
  int first_ = 0, rows_ = 0;
  std::vector<std::uint8_t> band_;
};

// How alpha and an icon's AND mask shape the pixels.
struct Transparency {
  bool opaque = false;   // alpha bytes all zero: taken as no alpha at all
  bool andMask = false;  // an icon's AND mask applies
};

// True when some pixel's alpha is not zero. Stops at the first such row.
bool AnyAlpha(const ByteSource& input, const Layout& layout, std::uint64_t stride, bool& readable) {
  const int height = int(layout.height), width = int(layout.width);
  const unsigned bytesPerPixel = layout.bitsPerPixel / 8;
  StoredRows rows(input, layout.pixelOffset, stride, height, layout.topDown);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = rows.row(y);
    if (!in) {
      readable = false;
      return false;
    }
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* pixel = in + std::size_t(x) * bytesPerPixel;
      const std::uint32_t v = bytesPerPixel == 2 ? LoadLE16(pixel) : LoadLE32(pixel);
      if (layout.alpha.extract(v) != 0) return true;
    }
  }
  return false;
}

// Uncompressed rows (and an icon's mask) into `reducer`. False when the
// input ends before the last row.
bool DecodeRows(const DibSource& source, const Layout& layout, RowReducer& reducer) {
  const ByteSource& input = source.input;
  const std::uint64_t stride = RowStride(std::uint64_t(layout.width), layout.bitsPerPixel);
  const std::uint64_t available = input.size() - layout.pixelOffset;
  std::uint64_t needed = 0;
  if (!CheckedMul(stride, std::uint64_t(layout.height), &needed) || needed > available) {
    SetLastError(kFailureTruncated, "BMP data truncated: " + std::to_string(available) +
                                        " bytes of pixels where " + std::to_string(layout.height) +
                                        " rows of " + std::to_string(stride) + " need more");
    return false;
  }

  Transparency shape;
  const bool alphaFromPixels = layout.alpha.mask != 0;
  if (alphaFromPixels) {
    // Writers that put zeros in the alpha byte mean no alpha at all; an icon
    // then takes its transparency from the AND mask alone.
    bool readable = true;
    shape.opaque = !AnyAlpha(input, layout, stride, readable);
    if (!readable) return false;
    shape.andMask = source.iconEntry && shape.opaque;
  } else {
    shape.andMask = source.iconEntry;
  }
  const std::uint64_t maskStride = RowStride(std::uint64_t(layout.width), 1);
  if (shape.andMask && maskStride * std::uint64_t(layout.height) > available - needed) {
    SetLastError(kFailureTruncated, "icon data truncated in the mask after its " +
                                        std::to_string(layout.height) + " rows of pixels");
    return false;
  }

  const int width = int(layout.width), height = int(layout.height);
  StoredRows colours(input, layout.pixelOffset, stride, height, layout.topDown);
  StoredRows mask(input, layout.pixelOffset + needed, maskStride, height, false);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = colours.row(y);
    if (!in) return false;
    std::uint8_t* out = reducer.row(y);
    ConvertRow(in, layout, out);
    if (shape.opaque) MakeOpaque(out, std::size_t(width));
    if (shape.andMask) {
      const std::uint8_t* bits = mask.row(y);
      if (!bits) return false;
      for (int x = 0; x < width; ++x)
        if ((bits[x >> 3] >> (7 - (x & 7))) & 1) std::memset(out + x * 4, 0, 4);
    }
    reducer.commit(y);
  }
  return true;
}

// The input read forward a buffer at a time, for the run-length codes.
class ForwardReader {
 public:
  ForwardReader(const ByteSource& input, std::uint64_t at) : input_(input), at_(at) {}
  // The next `count` bytes (at most 256), or null when the input ends first.
  const std::uint8_t* take(std::size_t count) {
    if (end_ - next_ < count) {
      std::memmove(buffer_, buffer_ + next_, end_ - next_);
      end_ -= next_, next_ = 0;
      const std::int64_t got = input_.readSome(at_, {buffer_ + end_, sizeof buffer_ - end_});
      if (got > 0) end_ += std::size_t(got), at_ += std::uint64_t(got);
      if (end_ < count) return nullptr;
    }
    const std::uint8_t* taken = buffer_ + next_;
    next_ += count;
    return taken;
  }

 private:
  const ByteSource& input_;
  std::uint64_t at_;
  std::uint8_t buffer_[64 * 1024];
  std::size_t next_ = 0, end_ = 0;
};

// RLE8 and RLE4: pairs of (count, value) runs, or 0 and an escape: 0 end of
// row, 1 end of bitmap, 2 a move by (dx, dy), 3..255 that many literal
// pixels padded to an even byte count. Pixels no run reaches stay
// transparent. Rows are stored bottom up and never revisited: each is handed
// to `reducer` once the codes leave it. False when the data ends before the
// end-of-bitmap escape.
bool DecodeRle(const ByteSource& input, const Layout& layout, RowReducer& reducer) {
  const bool four = layout.compression == kRle4;
  const std::int64_t width = layout.width, height = layout.height;
  std::vector<std::uint8_t> row(std::size_t(width) * 4, 0);
  std::int64_t x = 0, y = 0;
  // Hands over the row the codes are in and starts the next one empty.
  auto finishRow = [&] {
    if (y < height) {
      const int pictureRow = int(height - 1 - y);
      if (reducer.factor() == 1)
        std::memcpy(reducer.row(pictureRow), row.data(), row.size());
      else
        reducer.commitRow(pictureRow, row.data());
    }
    std::fill(row.begin(), row.end(), std::uint8_t(0));
  };
  auto put = [&](std::int64_t at, unsigned index) {
    if (at < width && y < height) PutIndex(layout.palette, index, row.data() + at * 4);
  };

  ForwardReader reader(input, layout.pixelOffset);
  // Tells where the codes stop short of the end-of-bitmap escape.
  const auto cut = [&] {
    SetLastError(kFailureTruncated, "BMP run-length data truncated in row " + std::to_string(y));
    return false;
  };
  // Each step consumes at least two bytes.
  while (const std::uint8_t* pair = reader.take(2)) {
    const unsigned count = pair[0], value = pair[1];
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i, ++x)
        put(x, four ? ((i & 1) ? value & 0xF : value >> 4) : value);
      continue;
    }
    if (value == 0) {
      finishRow();
      x = 0, ++y;
    } else if (value == 1) {
      finishRow();
      return true;
    } else if (value == 2) {
      const std::uint8_t* move = reader.take(2);
      if (!move) return cut();
      x += move[0];
      for (unsigned i = 0; i < move[1]; ++i) finishRow(), ++y;
    } else {
      const std::size_t literalBytes = four ? (value + 1) / 2 : value;
      const std::size_t padded = (literalBytes + 1) & ~std::size_t(1);
      const std::uint8_t* literal = reader.take(padded);
      if (!literal) return cut();
      for (unsigned i = 0; i < value; ++i, ++x) {
        const unsigned b = literal[four ? i / 2 : i];
        put(x, four ? ((i & 1) ? b & 0xF : b >> 4) : b);
      }
    }
    if (y >= height) return true;  // nothing further can be drawn
  }
  return cut();
}

}  // namespace

std::shared_ptr<BitmapImageRep> DecodeDib(const DibSource& source, const DecodeLimits& limits,
                                          DecodeStatus* why) {
  DecodeStatus ignored;
  DecodeStatus& status = why ? *why : ignored;
  Layout layout;
  status = ReadLayout(source, limits, layout);
  if (status != DecodeStatus::kOk) return nullptr;
  const int width = int(layout.width), height = int(layout.height);
  RowReducer reducer;
  status = DecodeStatus::kOutOfMemory;
  const bool rle = layout.compression == kRle8 || layout.compression == kRle4;
  // Run-length rows come bottom up: gathered in any order.
  if (!reducer.start(width, height,
                     ReductionFactor(std::uint64_t(width), std::uint64_t(height), limits),
                     /*sequential=*/!rle))
    return nullptr;

  status = DecodeStatus::kCorrupt;  // from here on: cut short
  if (!(rle ? DecodeRle(source.input, layout, reducer) : DecodeRows(source, layout, reducer)))
    return nullptr;
  status = DecodeStatus::kOutOfMemory;
  auto bitmap = reducer.finish();
  if (bitmap) status = DecodeStatus::kOk;
  return bitmap;
}

bool SniffBmp(Bytes bytes) {
  if (bytes.size() < kFileHeaderSize + 4 || !StartsWith(bytes, "BM")) return false;
  const std::uint32_t headerSize = LoadLE32(bytes.data() + kFileHeaderSize);
  return headerSize == 12 || (headerSize >= 16 && headerSize <= 64) || headerSize == 108 ||
         headerSize == 124;
}

DecodedImage DecodeBmp(const ByteSource& input, const DecodeLimits& limits) {
  std::uint8_t fileHeader[kFileHeaderSize];
  if (!input.read(0, fileHeader)) return DecodeFailure(DecodeStatus::kCorrupt);
  DibSource source;
  source.input = input;
  source.headerOffset = kFileHeaderSize;
  source.pixelOffset = LoadLE32(fileHeader + 10);
  DecodeStatus status = DecodeStatus::kOk;
  auto bitmap = DecodeDib(source, limits, &status);
  if (!bitmap) return DecodeFailure(status);
  // A reduced bitmap stands for the full picture.
  DecodedImage image = SingleBitmapImage(std::move(bitmap));
  if (image) image.size = image.reps.front()->size();
  return image;
}

}  // namespace glyphmint::codecs
