/*
 * Checks a bitmap's layout, works out the row and pixel sizes given as zero, and puts every plane
 * back to back in one zeroed block. The other two factories here only build a shape for make(), so
 * its checks cover them too. No object is made until the checks and the pixel allocation have
 * succeeded, and planeData() then relies on the stored layout to find a plane. Copies share the
 * block, so a write through one shows in the others.
 */
#include "platform/bitmap/BitmapImageRep.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/memory/LargeBlock.h"

namespace glyphmint {

std::shared_ptr<BitmapImageRep> BitmapImageRep::initWithBitmapDataPlanes(
    const std::uint8_t* const* planes, int pixelsWide, int pixelsHigh, int bitsPerSample,
    int samplesPerPixel, bool hasAlpha, bool isPlanar, std::string_view colorSpaceName,
    unsigned bitmapFormat, int bytesPerRow, int bitsPerPixel) {
  return make({pixelsWide, pixelsHigh, bitsPerSample, samplesPerPixel, hasAlpha, isPlanar,
               colorSpaceName, bitmapFormat, bytesPerRow, bitsPerPixel},
              planes);
}

std::shared_ptr<BitmapImageRep> BitmapImageRep::make(const BitmapShape& shape,
                                                     const std::uint8_t* const* planes) {
  const int pixelsWide = shape.pixelsWide;
  const int pixelsHigh = shape.pixelsHigh;
  const int bitsPerSample = shape.bitsPerSample;
  const int samplesPerPixel = shape.samplesPerPixel;
  const bool hasAlpha = shape.hasAlpha;
  const bool isPlanar = shape.isPlanar;
  int bytesPerRow = shape.bytesPerRow;
  int bitsPerPixel = shape.bitsPerPixel;
  if (pixelsWide <= 0 || pixelsHigh <= 0) return nullptr;
  if (bitsPerSample <= 0 || bitsPerSample > 32 || samplesPerPixel <= 0 || samplesPerPixel > 5)
    return nullptr;
  // Alpha counts as one of the samples, so at least one colour sample must stand beside it.
  if (hasAlpha && samplesPerPixel < 2) return nullptr;
  if (std::uint64_t(pixelsWide) * std::uint64_t(pixelsHigh) > kMaxBitmapPixels) return nullptr;

  // At most 32 × 5 = 160, so the int product cannot overflow. A planar pixel has one sample in
  // each plane, hence the smaller figure.
  const int sampleBitsInPixel = isPlanar ? bitsPerSample : bitsPerSample * samplesPerPixel;
  if (bitsPerPixel == 0) bitsPerPixel = sampleBitsInPixel;
  if (bitsPerPixel < sampleBitsInPixel || bitsPerPixel > 256) return nullptr;

  const std::uint64_t rowBits = std::uint64_t(pixelsWide) * std::uint64_t(bitsPerPixel);
  // Rounds up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2 bytes.
  const std::uint64_t minimumRowBytes = (rowBits + 7) / 8;
  // A row too long for an int becomes -1, which the next check refuses: 2^28 pixels of 256 bits
  // would take 2^33 bytes.
  if (bytesPerRow == 0)
    bytesPerRow = minimumRowBytes > std::uint64_t(std::numeric_limits<int>::max())
                      ? -1
                      : int(minimumRowBytes);
  if (bytesPerRow < 0 || std::uint64_t(bytesPerRow) < minimumRowBytes) return nullptr;

  const int planeCount = isPlanar ? samplesPerPixel : 1;
  const std::uint64_t planeBytes = std::uint64_t(bytesPerRow) * std::uint64_t(pixelsHigh);
  const std::uint64_t total = planeBytes * std::uint64_t(planeCount);
  // Bounds row gaps and extra planes, which the pixel limit does not see. The total stays below
  // 2^59 × 5, so it has not wrapped in 64 bits.
  if (total > (kMaxBitmapPixels * 8) || total == 0) return nullptr;

  std::shared_ptr<std::uint8_t[]> storage = AllocateZeroedBlock(std::size_t(total));
  if (!storage) return nullptr;
  if (planes) {
    // Copies whole planes, gaps included, so each source must have this bytesPerRow and planeBytes
    // readable bytes. A null entry leaves its plane zeroed.
    for (int p = 0; p < planeCount; ++p)
      if (planes[p])
        std::memcpy(storage.get() + planeBytes * std::uint64_t(p), planes[p], planeBytes);
  }

  std::shared_ptr<BitmapImageRep> rep(new (std::nothrow) BitmapImageRep);
  if (!rep) return nullptr;
  rep->pixelsWide_ = pixelsWide;
  rep->pixelsHigh_ = pixelsHigh;
  rep->bitsPerSample_ = bitsPerSample;
  rep->samplesPerPixel_ = samplesPerPixel;
  rep->bitsPerPixel_ = bitsPerPixel;
  rep->isPlanar_ = isPlanar;
  rep->bytesPerRow_ = bytesPerRow;
  rep->hasAlpha_ = hasAlpha;
  rep->bitmapFormat_ = shape.bitmapFormat;
  // The shape only views the name, so the bitmap keeps its own string.
  rep->colorSpaceName_ = std::string(shape.colorSpaceName);
  rep->storage_ = std::move(storage);
  rep->setSize({float(pixelsWide), float(pixelsHigh)});
  return rep;
}

std::shared_ptr<BitmapImageRep> BitmapImageRep::makeRGBA8(int width, int height,
                                                          bool premultiplied) {
  return make({.pixelsWide = width,
               .pixelsHigh = height,
               .bitmapFormat = premultiplied ? 0u : unsigned(NSAlphaNonpremultipliedBitmapFormat),
               .bitsPerPixel = 32});
}

std::shared_ptr<ImageRep> BitmapImageRep::copy() const {
  std::shared_ptr<BitmapImageRep> rep(new (std::nothrow) BitmapImageRep(*this));
  return rep;
}

std::uint8_t* BitmapImageRep::planeData(int plane) {
  if (!storage_ || plane < 0 || plane >= numberOfPlanes()) return nullptr;
  // With 10 rows of 16 bytes, plane 2 starts at byte 320.
  return storage_.get() + planeSize() * std::size_t(plane);
}

const std::uint8_t* BitmapImageRep::planeData(int plane) const {
  return const_cast<BitmapImageRep*>(this)->planeData(plane);
}

bool BitmapImageRep::isRGBA8() const {
  // Row gaps, premultiplication and colour space are not tested, so callers must look at those
  // themselves.
  return !isPlanar_ && bitsPerSample_ == 8 && samplesPerPixel_ == 4 && bitsPerPixel_ == 32 &&
         hasAlpha_ &&
         !(bitmapFormat_ & (NSAlphaFirstBitmapFormat | NSFloatingPointSamplesBitmapFormat));
}

bool BitmapImageRep::isRGB8() const {
  return !isPlanar_ && bitsPerSample_ == 8 && samplesPerPixel_ == 3 && bitsPerPixel_ == 24 &&
         !(bitmapFormat_ & NSFloatingPointSamplesBitmapFormat);
}

}  // namespace glyphmint
