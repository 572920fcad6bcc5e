#include "platform/icons/PngElementWriter.h"

#include <libdeflate.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/icons/ByteOrder.h"

namespace glyphmint {

namespace {

// PNG layout as written here:
//
//   offset  bytes
//   0       8        signature 89 50 4E 47 0D 0A 1A 0A
//   8       4+4+13+4 IHDR: length 13, "IHDR", width, height, depth 8, colour type 6
//                    (RGBA), compression 0, filter 0, interlace 0, CRC-32
//   33      4+4+n+4  IDAT: length n, "IDAT", the zlib stream, CRC-32
//   45+n    4+4+4    IEND: length 0, "IEND", CRC-32
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kHeaderBytes = 8 + 25;
constexpr std::size_t kIdatDataOffset = kHeaderBytes + 8;
constexpr std::size_t kTrailerBytes = 4 + 12;  // IDAT CRC + IEND chunk
constexpr int kMaxSide = 32768;
constexpr int kBytesPerPixel = 4;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

// One compressor per thread, kept between calls: making one takes longer than
// compressing a small icon.
libdeflate_compressor* CompressorForLevel(int level) noexcept {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
  thread_local int compressorLevel = 0;
  if (!compressor || compressorLevel != level) {
    compressor.reset(libdeflate_alloc_compressor(level));
    compressorLevel = compressor ? level : 0;
  }
  return compressor.get();
}

void StoreChunkCrc(std::uint8_t* chunk, std::size_t dataLength) noexcept {
  // The CRC covers the chunk type and data, not the length.
  const std::uint32_t crc = libdeflate_crc32(0, chunk + 4, 4 + dataLength);
  StoreBE32(chunk + 8 + dataLength, crc);
}

void WriteChunkHeader(std::uint8_t* chunk, std::uint32_t dataLength, const char (&type)[5]) noexcept {
  StoreBE32(chunk, dataLength);
  std::memcpy(chunk + 4, type, 4);
}

inline std::uint8_t Paeth(int left, int up, int upLeft) noexcept {
  const int estimate = left + up - upLeft;
  const int dLeft = std::abs(estimate - left);
  const int dUp = std::abs(estimate - up);
  const int dUpLeft = std::abs(estimate - upLeft);
  if (dLeft <= dUp && dLeft <= dUpLeft) return std::uint8_t(left);
  if (dUp <= dUpLeft) return std::uint8_t(up);
  return std::uint8_t(upLeft);
}

// The filtered byte's weight in the choice of filter: small signed values
// (near zero either way) compress best.
inline unsigned Weight(std::uint8_t filtered) noexcept {
  return unsigned(std::abs(int(std::int8_t(filtered))));
}

// Filters one row five ways and writes the one with the smallest sum of
// absolute values, preceded by its filter type byte, to `out`. `previous` is
// the row above (all zero for the first row). `scratch` holds 4 × rowBytes.
void FilterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes,
               std::uint8_t* scratch, std::uint8_t* out) noexcept {
  std::uint8_t* sub = scratch;
  std::uint8_t* up = scratch + rowBytes;
  std::uint8_t* average = scratch + 2 * rowBytes;
  std::uint8_t* paeth = scratch + 3 * rowBytes;
  unsigned sums[5] = {0, 0, 0, 0, 0};

  for (std::size_t i = 0; i < rowBytes; ++i) sums[0] += Weight(row[i]);
  for (std::size_t i = 0; i < kBytesPerPixel; ++i) {
    sub[i] = row[i];
    up[i] = std::uint8_t(row[i] - previous[i]);
    average[i] = std::uint8_t(row[i] - (previous[i] >> 1));
    paeth[i] = std::uint8_t(row[i] - previous[i]);  // Paeth(0, up, 0) is up
  }
  for (std::size_t i = kBytesPerPixel; i < rowBytes; ++i) {
    const std::uint8_t left = row[i - kBytesPerPixel];
    const std::uint8_t above = previous[i];
    const std::uint8_t aboveLeft = previous[i - kBytesPerPixel];
    sub[i] = std::uint8_t(row[i] - left);
    up[i] = std::uint8_t(row[i] - above);
    average[i] = std::uint8_t(row[i] - ((unsigned(left) + unsigned(above)) >> 1));
    paeth[i] = std::uint8_t(row[i] - Paeth(left, above, aboveLeft));
  }
  for (std::size_t i = 0; i < rowBytes; ++i) {
    sums[1] += Weight(sub[i]);
    sums[2] += Weight(up[i]);
    sums[3] += Weight(average[i]);
    sums[4] += Weight(paeth[i]);
  }

  int best = 0;
  for (int f = 1; f < 5; ++f) {
    if (sums[f] < sums[best]) best = f;
  }
  out[0] = std::uint8_t(best);
  const std::uint8_t* chosen = best == 0 ? row : scratch + std::size_t(best - 1) * rowBytes;
  std::memcpy(out + 1, chosen, rowBytes);
}

// Copies one row of pixels into PNG order (RGBA).
void ReorderRow(const std::uint8_t* source, PixelOrder order, int width, std::uint8_t* out) noexcept {
  if (order == PixelOrder::kRGBA) {
    std::memcpy(out, source, std::size_t(width) * kBytesPerPixel);
    return;
  }
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = source + std::size_t(x) * 4;
    std::uint8_t* q = out + std::size_t(x) * 4;
    q[0] = p[1];
    q[1] = p[2];
    q[2] = p[3];
    q[3] = p[0];
  }
}

struct FreeDeleter {
  void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};

}  // namespace

Handle EncodePngRGBA(const std::uint8_t* pixels, PixelOrder order, int width, int height,
                     std::size_t bytesPerRow, const PngWriteOptions& options) {
  if (!pixels || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return {};
  const std::size_t rowBytes = std::size_t(width) * kBytesPerPixel;
  if (bytesPerRow < rowBytes) return {};
  const std::size_t filteredSize = (rowBytes + 1) * std::size_t(height);

  // Working memory: the filtered image, two reordered rows and the four
  // candidate filterings of a row.
  std::unique_ptr<std::uint8_t, FreeDeleter> filtered(
      static_cast<std::uint8_t*>(std::malloc(filteredSize + 6 * rowBytes)));
  if (!filtered) return {};
  std::uint8_t* previous = filtered.get() + filteredSize;
  std::uint8_t* current = previous + rowBytes;
  std::uint8_t* scratch = current + rowBytes;
  std::memset(previous, 0, rowBytes);
  for (int y = 0; y < height; ++y) {
    ReorderRow(pixels + std::size_t(y) * bytesPerRow, order, width, current);
    FilterRow(current, previous, rowBytes, scratch, filtered.get() + std::size_t(y) * (rowBytes + 1));
    std::swap(previous, current);
  }

  int level = options.compressionLevel;
  if (level < 1) level = 1;
  if (level > 12) level = 12;
  libdeflate_compressor* compressor = CompressorForLevel(level);
  if (!compressor) return {};
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, filteredSize);

  Handle png = NewHandle(kIdatDataOffset + bound + kTrailerBytes);
  if (!png) return {};
  std::uint8_t* out = png.data();
  const std::size_t zlibSize = libdeflate_zlib_compress(compressor, filtered.get(), filteredSize,
                                                        out + kIdatDataOffset, bound);
  // A chunk's length field is limited to 2^31 - 1.
  if (zlibSize == 0 || zlibSize > 0x7FFFFFFF) return {};

  std::memcpy(out, kSignature.data(), kSignature.size());
  std::uint8_t* ihdr = out + 8;
  WriteChunkHeader(ihdr, 13, "IHDR");
  StoreBE32(ihdr + 8, std::uint32_t(width));
  StoreBE32(ihdr + 12, std::uint32_t(height));
  ihdr[16] = 8;  // bits per sample
  ihdr[17] = 6;  // colour type: RGB with alpha
  ihdr[18] = 0;  // deflate
  ihdr[19] = 0;  // adaptive filtering
  ihdr[20] = 0;  // not interlaced
  StoreChunkCrc(ihdr, 13);

  std::uint8_t* idat = out + kHeaderBytes;
  WriteChunkHeader(idat, std::uint32_t(zlibSize), "IDAT");
  StoreChunkCrc(idat, zlibSize);

  std::uint8_t* iend = idat + 12 + zlibSize;
  WriteChunkHeader(iend, 0, "IEND");
  StoreChunkCrc(iend, 0);

  png.resize(std::size_t(iend + 12 - out));  // shrinking never fails
  return png;
}

}  // namespace glyphmint
