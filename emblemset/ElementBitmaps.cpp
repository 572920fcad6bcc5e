// Handing the icns data back to the imaging side: one colour element as a
// bitmap with alpha from its mask, and the whole set as one image.
#include <cstring>

#include "emblemset/Emblemset.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/icons/png/PngElementReader.h"

namespace glyphmint {

namespace {

// The colour elements that can be read back as bitmaps: the 32-bit ones of a
// full set and every one read from files that may be packed RGB, which has
// its 8-bit mask (ih32, icp4, icp5).
bool IsBitmapElement(const ElementTypeInfo& info) {
  return info.layout == RawLayout::kARGB32 && info.scale == 1 &&
         (info.inFullSet || info.maskType != 0);
}

// The raw data of `type`, or null when the set does not hold it, it cannot
// be decoded, or memory cannot be had.
Handle FetchElement(const Handle& icns, OSType type) {
  Handle data = NewHandle(0);
  if (!data) return {};
  if (GetEmblemsetData(icns, type, data) != noErr) DisposeHandle(data);
  return data;
}

}  // namespace

std::shared_ptr<BitmapImageRep> Emblemset::bitmapImageRepWithAlphaForEmblemsetElement(
    OSType elementType) const {
  const ElementTypeInfo* info = FindElementTypeInfo(elementType);
  if (!info || !IsBitmapElement(*info)) return nullptr;
  const int side = info->pixelSize;
  const std::size_t pixels = std::size_t(side) * std::size_t(side);

  Handle colour = FetchElement(hEmblemset, elementType);
  if (!colour || colour.size() != pixels * 4) return nullptr;

  // A mask that is missing or cannot be read (or is not one byte a pixel)
  // leaves the element fully opaque; it does not fail the bitmap. A PNG in
  // a slot that may also hold packed RGB (icp4, icp5) has alpha of its own.
  IconElement stored;
  const bool ownAlpha = info->encoding == ElementEncoding::kPNG &&
                        FindIconElement(hEmblemset.bytes(), elementType, &stored) &&
                        HasPngSignature(stored.data);
  if (info->maskType != 0 && !ownAlpha) {
    Handle mask = FetchElement(hEmblemset, info->maskType);
    std::uint8_t* argb = colour.data();
    if (mask && mask.size() == pixels) {
      const std::uint8_t* opacity = mask.data();
      for (std::size_t i = 0; i < pixels; ++i) argb[i * 4] |= opacity[i];
    } else {
      for (std::size_t i = 0; i < pixels; ++i) argb[i * 4] = 0xFF;
    }
  }

  // Meshed 8-bit ARGB without gaps between rows, the element's own order. The
  // colour is stored as the element holds it, not multiplied by alpha, and the
  // bitmap says so.
  std::shared_ptr<BitmapImageRep> bitmap = BitmapImageRep::make(
      {.pixelsWide = side,
       .pixelsHigh = side,
       .bitmapFormat = NSAlphaFirstBitmapFormat | NSAlphaNonpremultipliedBitmapFormat});
  if (!bitmap || !bitmap->bitmapData() || bitmap->planeSize() != colour.size()) return nullptr;
  std::memcpy(bitmap->bitmapData(), colour.data(), colour.size());
  return bitmap;
}

std::unique_ptr<Image> Emblemset::imageWithAllReps() const {
  // The loader reads the bytes where they are; the icns data is not changed.
  if (GetHandleSize(hEmblemset) == 0) return nullptr;
  return Image::initWithData(hEmblemset.bytes());
}

}  // namespace glyphmint
