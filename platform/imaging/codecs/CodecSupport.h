// Small helpers shared by the decoders: byte reading, checked sizes, the pixel
// limit and the shape of a decoded single-bitmap image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint::codecs {

// Reads at `offset`; the caller has checked that the bytes are there.
inline std::uint16_t LoadLE16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t LoadLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
inline std::uint16_t LoadBE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t LoadBE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

// True when `bytes` begins with the `N - 1` characters of `magic`.
template <std::size_t N>
bool StartsWith(std::span<const std::uint8_t> bytes, const char (&magic)[N]) {
  return bytes.size() >= N - 1 && std::memcmp(bytes.data(), magic, N - 1) == 0;
}

// a * b, false when it does not fit in 64 bits.
inline bool CheckedMul(std::uint64_t a, std::uint64_t b, std::uint64_t& result) {
  return !__builtin_mul_overflow(a, b, &result);
}
inline bool CheckedAdd(std::uint64_t a, std::uint64_t b, std::uint64_t& result) {
  return !__builtin_add_overflow(a, b, &result);
}

// True when a width × height image may be decoded: both sides positive and
// within int, the pixel count within the caller's limit and the largest bitmap
// we make. Decoders ask this before they take any pixel memory.
inline bool FitsLimits(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  const std::uint64_t pixels = width * height;  // both below 2^31: no overflow
  return pixels <= limits.maxPixels && pixels <= kMaxBitmapPixels;
}

// The output bitmap every decoder fills: 8-bit RGBA, colour not premultiplied,
// rows without gaps. Null when it cannot be had.
inline std::shared_ptr<BitmapImageRep> MakeOutputBitmap(int width, int height) {
  return BitmapImageRep::makeRGBA8(width, height, /*premultiplied=*/false);
}

// An image of one bitmap whose logical size is its pixel size.
inline DecodedImage SingleBitmapImage(std::shared_ptr<BitmapImageRep> bitmap) {
  DecodedImage image;
  if (!bitmap) return image;
  image.size = {float(bitmap->pixelsWide()), float(bitmap->pixelsHigh())};
  image.reps.push_back(std::move(bitmap));
  return image;
}

// Fills the alpha byte of `count` RGBA pixels with 255.
inline void MakeOpaque(std::uint8_t* rgba, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) rgba[i * 4 + 3] = 255;
}

}  // namespace glyphmint::codecs
