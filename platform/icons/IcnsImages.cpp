#include "platform/icons/IcnsImages.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/icons/IcnsContainer.h"
#include "platform/icons/IconElementCodec.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/icons/IndexedColourTables.h"
#include "platform/icons/png/PngElementReader.h"

namespace glyphmint {

namespace {

using Bitmap = std::shared_ptr<BitmapImageRep>;

Bitmap NewBitmap(int width, int height, int scale) {
  Bitmap bitmap = BitmapImageRep::makeRGBA8(width, height, false);
  if (bitmap) bitmap->setSize({float(width) / float(scale), float(height) / float(scale)});
  return bitmap;
}

// Alpha of pixel i: from ARGB pixels, from a mask of one byte a pixel, from a
// 1-bit plane, or opaque.
struct AlphaSource {
  const std::uint8_t* argb = nullptr;
  const std::uint8_t* mask8 = nullptr;
  const std::uint8_t* plane1 = nullptr;
  std::uint8_t at(std::size_t i) const {
    if (argb) return argb[i * 4];
    if (mask8) return mask8[i];
    if (plane1) return (plane1[i >> 3] & (0x80 >> (i & 7))) ? 0xFF : 0x00;
    return 0xFF;
  }
};

// Icns data read as images holds at most this many; real ones hold a dozen or
// two. Together they may have at most kPixelBudgetFactor × maxPixels pixels.
constexpr std::size_t kMaxImages = 256;
constexpr std::uint64_t kPixelBudgetFactor = 4;

// The first element of each type that serves as a mask, found in one pass so
// that looking a mask up does not walk the icns data again.
class MaskElements {
 public:
  void note(const IconElement& element) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (elements_[i].type == element.type) return;  // the first one counts
    }
    if (count_ < kCapacity) elements_[count_++] = element;
  }
  const IconElement* find(OSType type) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (elements_[i].type == type) return &elements_[i];
    }
    return nullptr;
  }

 private:
  static constexpr std::size_t kCapacity = 8;  // t8mk h8mk l8mk s8mk ich# ICN# ics#
  IconElement elements_[kCapacity];
  std::size_t count_ = 0;
};

bool ServesAsMask(const ElementTypeInfo& info) {
  return info.layout == RawLayout::kMask8 || info.layout == RawLayout::kOneBitAndMask;
}

// The mask that goes with a colour element, when the icns data holds a valid one.
// `maskRaw` keeps the decoded bytes alive.
AlphaSource FindMask(const MaskElements& masks, const ElementTypeInfo& info, Handle* maskRaw) {
  AlphaSource alpha;
  if (!info.maskType) return alpha;
  const ElementTypeInfo* maskInfo = FindElementTypeInfo(info.maskType);
  const IconElement* mask = masks.find(info.maskType);
  if (!maskInfo || !mask || maskInfo->pixelSize != info.pixelSize ||
      DecodeIconElement(info.maskType, mask->data, maskRaw) != noErr) {
    return alpha;
  }
  const std::size_t pixels = std::size_t(info.pixelSize) * std::size_t(info.pixelSize);
  if (maskInfo->layout == RawLayout::kMask8) {
    alpha.mask8 = maskRaw->data();
  } else if (maskInfo->layout == RawLayout::kOneBitAndMask) {
    alpha.plane1 = maskRaw->data() + pixels / 8;
  }
  return alpha;
}

Bitmap FromPng(std::span<const std::uint8_t> data, const ElementTypeInfo& info,
               std::uint64_t maxPixels) {
  PngReadLimits limits;
  limits.maxPixels = maxPixels;
  DecodedPng png;
  if (!DecodePngRGBA(data, limits, &png)) return nullptr;
  Bitmap bitmap = NewBitmap(int(png.width), int(png.height), info.scale);
  if (!bitmap) return nullptr;
  const std::size_t rowBytes = std::size_t(png.width) * 4;
  for (std::uint32_t y = 0; y < png.height; ++y) {
    std::memcpy(bitmap->bitmapData() + std::size_t(y) * std::size_t(bitmap->bytesPerRow()),
                png.rgba.data() + y * rowBytes, rowBytes);
  }
  return bitmap;
}

// Writes the pixels of one square element, given as a colour for each index.
template <typename ColourAt>
Bitmap FromPixels(const ElementTypeInfo& info, const AlphaSource& alpha, ColourAt colourAt) {
  const int side = info.pixelSize;
  Bitmap bitmap = NewBitmap(side, side, info.scale);
  if (!bitmap) return nullptr;
  for (int y = 0; y < side; ++y) {
    std::uint8_t* out = bitmap->bitmapData() + std::size_t(y) * std::size_t(bitmap->bytesPerRow());
    for (int x = 0; x < side; ++x, out += 4) {
      const std::size_t i = std::size_t(y) * std::size_t(side) + std::size_t(x);
      const PaletteColour c = colourAt(i);
      out[0] = c.red;
      out[1] = c.green;
      out[2] = c.blue;
      out[3] = alpha.at(i);
    }
  }
  return bitmap;
}

Bitmap DecodeImageElement(const MaskElements& masks, const IconElement& element,
                          const ElementTypeInfo& info, std::uint64_t maxPixels) {
  if (HasJpeg2000Signature(element.data)) return nullptr;  // not read yet
  const bool png = HasPngSignature(element.data);
  if (png) return FromPng(element.data, info, maxPixels);
  // A PNG type's data that is not PNG is packed RGB only in the types with a
  // mask (icp4, icp5); it then takes its alpha from that mask below.
  if (info.encoding == ElementEncoding::kPNG && info.maskType == 0) return nullptr;
  if (info.layout == RawLayout::kMask8) return nullptr;  // a mask, not an image
  if (std::uint64_t(info.pixelSize) * std::uint64_t(info.pixelSize) > maxPixels) return nullptr;

  Handle raw;
  if (DecodeIconElement(element.type, element.data, &raw) != noErr) return nullptr;
  const std::uint8_t* p = raw.data();
  const std::size_t pixels = std::size_t(info.pixelSize) * std::size_t(info.pixelSize);
  Handle maskRaw;

  switch (info.layout) {
    case RawLayout::kARGB32: {
      // ARGB elements carry their own alpha; packed RGB takes it from its mask.
      AlphaSource alpha;
      if (info.encoding == ElementEncoding::kPackedARGB) {
        alpha.argb = p;
      } else {
        alpha = FindMask(masks, info, &maskRaw);
      }
      return FromPixels(info, alpha, [&](std::size_t i) {
        return PaletteColour{p[i * 4 + 1], p[i * 4 + 2], p[i * 4 + 3]};
      });
    }
    case RawLayout::kIndexed8: {
      const AlphaSource alpha = FindMask(masks, info, &maskRaw);
      const auto& palette = SystemPalette8();
      return FromPixels(info, alpha, [&](std::size_t i) { return palette[p[i]]; });
    }
    case RawLayout::kIndexed4: {
      const AlphaSource alpha = FindMask(masks, info, &maskRaw);
      const auto& palette = SystemPalette4();
      return FromPixels(info, alpha, [&](std::size_t i) {
        const std::uint8_t pair = p[i >> 1];
        return palette[(i & 1) ? (pair & 0x0F) : (pair >> 4)];
      });
    }
    case RawLayout::kOneBitAndMask: {
      AlphaSource alpha;
      alpha.plane1 = p + pixels / 8;
      return FromPixels(info, alpha, [&](std::size_t i) {
        const bool black = p[i >> 3] & (0x80 >> (i & 7));
        const std::uint8_t v = black ? 0x00 : 0xFF;
        return PaletteColour{v, v, v};
      });
    }
    case RawLayout::kMask8:
      break;
  }
  return nullptr;
}

}  // namespace

std::vector<std::shared_ptr<BitmapImageRep>> ReadIcnsImages(std::span<const std::uint8_t> bytes,
                                                            std::uint64_t maxPixels,
                                                            std::uint64_t maxTotalPixels) {
  if (!IsWellFormedIcns(bytes)) return {};
  MaskElements masks;
  ForEachIconElement(bytes, [&](const IconElement& element) {
    const ElementTypeInfo* info = FindElementTypeInfo(element.type);
    if (info && ServesAsMask(*info)) masks.note(element);
    return true;
  });

  const std::uint64_t budget = maxTotalPixels ? maxTotalPixels
                               : maxPixels > UINT64_MAX / kPixelBudgetFactor
                                   ? UINT64_MAX
                                   : maxPixels * kPixelBudgetFactor;
  std::uint64_t pixelsLeft = budget;
  std::vector<Bitmap> images;
  try {
    ForEachIconElement(bytes, [&](const IconElement& element) {
      const ElementTypeInfo* info = FindElementTypeInfo(element.type);
      if (!info) return true;  // 'TOC ', 'info' and types not known here
      const std::uint64_t limit = maxPixels < pixelsLeft ? maxPixels : pixelsLeft;
      if (Bitmap bitmap = DecodeImageElement(masks, element, *info, limit)) {
        pixelsLeft -= std::uint64_t(bitmap->pixelsWide()) * std::uint64_t(bitmap->pixelsHigh());
        images.push_back(std::move(bitmap));
      }
      return images.size() < kMaxImages;
    });
  } catch (const std::bad_alloc&) {
    return {};
  }
  return images;
}

}  // namespace glyphmint
