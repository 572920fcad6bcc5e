// Small bitmaps of every layout the converters meet, filled pixel by pixel.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/bitmap/BitmapImageRep.h"

namespace glyphmint::testing {

// A meshed bitmap of `side` × `side` with the given layout and `spareBytes`
// at the end of every row; `pixel(x, y, bytes)` fills the bytes of each pixel.
inline std::shared_ptr<BitmapImageRep> makeBitmap(
    int side, int bitsPerSample, int samplesPerPixel, int bitsPerPixel, int spareBytes,
    const std::function<void(int x, int y, std::uint8_t* bytes)>& pixel = nullptr,
    bool planar = false) {
  const int rowBytes = (side * bitsPerPixel + 7) / 8 + spareBytes;
  auto rep = BitmapImageRep::make({.pixelsWide = side,
                                   .pixelsHigh = side,
                                   .bitsPerSample = bitsPerSample,
                                   .samplesPerPixel = samplesPerPixel,
                                   .hasAlpha = samplesPerPixel == 2 || samplesPerPixel == 4,
                                   .isPlanar = planar,
                                   .bytesPerRow = rowBytes,
                                   .bitsPerPixel = bitsPerPixel});
  if (!rep || !pixel || bitsPerPixel % 8 != 0) return rep;
  const int step = bitsPerPixel / 8;
  for (int y = 0; y < side; ++y) {
    std::uint8_t* row = rep->bitmapData() + std::ptrdiff_t(y) * rep->bytesPerRow();
    for (int x = 0; x < side; ++x) pixel(x, y, row + x * step);
    // Spare bytes hold junk that must never be read as pixels.
    std::memset(row + side * step, 0xA5, std::size_t(spareBytes));
  }
  return rep;
}

inline std::shared_ptr<BitmapImageRep> makeRGBA(
    int side, const std::function<void(int x, int y, std::uint8_t* rgba)>& pixel,
    int spareBytes = 0) {
  return makeBitmap(side, 8, 4, 32, spareBytes, pixel);
}

}  // namespace glyphmint::testing
