#include "platform/icons/png/PngElementReader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include "platform/icons/png/PngReadSession.h"

namespace glyphmint {

namespace {

// A deflate stream cannot expand more than 1032 times (a 258-byte match in two
// bits at best), so a header that asks for more pixel data than that from the
// bytes at hand is lying.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr std::uint64_t kInflateSlack = 64 * 1024;
constexpr std::uint32_t kMaxSide = 65535;
// Ancillary chunks (profiles, text) are not needed: keep their memory small.
constexpr png_alloc_size_t kMaxChunkBytes = 8 * 1024 * 1024;
constexpr png_uint_32 kMaxCachedChunks = 256;

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

int SamplesForColourType(int colourType) noexcept {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
      return 1;
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 0;
  }
}

// The two steps below run every call that may end in png_error. Each sets its
// own jump target and touches nothing after a jump but its return: the objects
// it fills live in the caller, so no local is relied on after longjmp, and no
// C++ object is made or destroyed between setjmp and longjmp.

bool ReadHeaderProtected(png_structp png, png_infop info, const PngReadLimits* limits,
                         std::size_t inputSize, Header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;
  if (!png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr))
    return false;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  if (limits->requiredWidth && width != limits->requiredWidth) return false;
  if (limits->requiredHeight && height != limits->requiredHeight) return false;
  const std::uint64_t pixels = std::uint64_t(width) * height;
  if (pixels > limits->maxPixels) return false;
  const int samples = SamplesForColourType(colourType);
  if (samples == 0) return false;
  const std::uint64_t rowBytes =
      (std::uint64_t(width) * unsigned(samples) * unsigned(depth) + 7) / 8;
  const std::uint64_t streamBytes = (rowBytes + 1) * height;
  if (streamBytes > std::uint64_t(inputSize) * kMaxInflateRatio + kInflateSlack) return false;

  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (transparentColour) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (!(colourType & PNG_COLOR_MASK_ALPHA) && !transparentColour)
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != png_size_t(width) * 4) return false;
  if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != 4) return false;

  header->width = width;
  header->height = height;
  return true;
}

bool ReadRowsProtected(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

}  // namespace

bool HasPngSignature(std::span<const std::uint8_t> bytes) noexcept {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

bool HasJpeg2000Signature(std::span<const std::uint8_t> bytes) noexcept {
  static constexpr std::uint8_t kCodestream[4] = {0xFF, 0x4F, 0xFF, 0x51};
  static constexpr std::uint8_t kFile[12] = {0,   0,   0,    0x0C, 'j',  'P',
                                             ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return (bytes.size() >= 4 && std::memcmp(bytes.data(), kCodestream, 4) == 0) ||
         (bytes.size() >= 12 && std::memcmp(bytes.data(), kFile, 12) == 0);
}

bool DecodePngRGBA(std::span<const std::uint8_t> png, const PngReadLimits& limits,
                   DecodedPng* decoded) {
  if (!decoded || !HasPngSignature(png)) return false;

  PngReadSession session(png);
  if (!session.valid()) return false;
  png_set_user_limits(session.png(), kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(session.png(), kMaxChunkBytes);
  png_set_chunk_cache_max(session.png(), kMaxCachedChunks);

  Header header;
  if (!ReadHeaderProtected(session.png(), session.info(), &limits, png.size(), &header))
    return false;

  const std::size_t rowBytes = std::size_t(header.width) * 4;
  Handle pixels = NewHandle(rowBytes * header.height);
  if (!pixels) return false;
  std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[header.height]);
  if (!rows) return false;
  for (std::uint32_t y = 0; y < header.height; ++y) rows[y] = pixels.data() + y * rowBytes;
  if (!ReadRowsProtected(session.png(), rows.get())) return false;

  decoded->width = header.width;
  decoded->height = header.height;
  decoded->rgba = std::move(pixels);
  return true;
}

}  // namespace glyphmint
