// Small helpers shared by the decoders: magic numbers, the pixel limit and the
// shape of a decoded single-bitmap image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/core/LastError.h"
#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint::codecs {

// True when `bytes` begins with the `N - 1` characters of `magic`.
template <std::size_t N>
bool StartsWith(std::span<const std::uint8_t> bytes, const char (&magic)[N]) {
  return bytes.size() >= N - 1 && std::memcmp(bytes.data(), magic, N - 1) == 0;
}

// True when a width × height image may be decoded: both sides positive and
// within int, the pixel count within the caller's limit and the largest bitmap
// we make. Decoders ask this before they take any pixel memory.
inline bool FitsLimits(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  const std::uint64_t pixels = width * height;  // both below 2^31: no overflow
  return pixels <= limits.maxPixels && pixels <= kMaxBitmapPixels;
}

// FitsLimits with its reason: a side of zero is corrupt, the rest too large.
// A refusal is recorded as the cause, with the figures.
inline DecodeStatus SizeStatus(std::uint64_t width, std::uint64_t height,
                               const DecodeLimits& limits) {
  if (width == 0 || height == 0) {
    SetLastError(kFailureDamaged, "the picture is " + std::to_string(width) + " x " +
                                      std::to_string(height) + " pixels");
    return DecodeStatus::kCorrupt;
  }
  if (FitsLimits(width, height, limits)) return DecodeStatus::kOk;
  const std::uint64_t most =
      limits.maxPixels < kMaxBitmapPixels ? limits.maxPixels : std::uint64_t(kMaxBitmapPixels);
  SetLastError(kFailureTooLarge,
               "the picture of " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels is larger than the limit of " + std::to_string(most) + " pixels");
  return DecodeStatus::kTooLarge;
}

// The output bitmap every decoder fills: 8-bit RGBA, colour not premultiplied,
// rows without gaps. Null when it cannot be had.
inline std::shared_ptr<BitmapImageRep> MakeOutputBitmap(int width, int height) {
  return BitmapImageRep::makeRGBA8(width, height, /*premultiplied=*/false);
}

// An image of one bitmap whose logical size is its pixel size; no image (out
// of memory) when there is no bitmap.
inline DecodedImage SingleBitmapImage(std::shared_ptr<BitmapImageRep> bitmap) {
  DecodedImage image;
  if (!bitmap) return DecodeFailure(DecodeStatus::kOutOfMemory);
  image.size = {float(bitmap->pixelsWide()), float(bitmap->pixelsHigh())};
  image.reps.push_back(std::move(bitmap));
  return image;
}

// Fills the alpha byte of `count` RGBA pixels with 255.
inline void MakeOpaque(std::uint8_t* rgba, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) rgba[i * 4 + 3] = 255;
}

}  // namespace glyphmint::codecs
