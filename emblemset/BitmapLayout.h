// The layout properties that every converter reads, once each and in one
// order, before testing any of them.
#pragma once

#include <cstdint>

#include "platform/bitmap/BitmapImageRep.h"

namespace glyphmint {

struct BitmapLayout {
  int pixelsWide;
  int pixelsHigh;
  int bitsPerSample;
  int samplesPerPixel;
  int bitsPerPixel;
  bool isPlanar;
  int bytesPerRow;
  const std::uint8_t* bitmapData;

  static BitmapLayout of(const BitmapImageRep& bitmap) {
    BitmapLayout layout{};
    layout.pixelsWide = bitmap.pixelsWide();
    layout.pixelsHigh = bitmap.pixelsHigh();
    layout.bitsPerSample = bitmap.bitsPerSample();
    layout.samplesPerPixel = bitmap.samplesPerPixel();
    layout.bitsPerPixel = bitmap.bitsPerPixel();
    layout.isPlanar = bitmap.isPlanar();
    layout.bytesPerRow = bitmap.bytesPerRow();
    layout.bitmapData = bitmap.bitmapData();
    return layout;
  }

  const std::uint8_t* row(int r) const { return bitmapData + std::ptrdiff_t(r) * bytesPerRow; }
};

}  // namespace glyphmint
