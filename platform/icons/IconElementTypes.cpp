#include "platform/icons/IconElementTypes.h"

#include <array>

namespace glyphmint {

namespace {

using E = ElementEncoding;
using L = RawLayout;

constexpr std::array kElementTypes = {
    // PNG (or JPEG 2000) elements of modern files; ic10 to ic14 are the
    // double-density renditions of 512, 16, 32, 128 and 256.
    ElementTypeInfo{fourCC("ic09"), 512, 1, E::kPNG, L::kARGB32, 0},
    ElementTypeInfo{fourCC("ic08"), 256, 1, E::kPNG, L::kARGB32, 0},
    ElementTypeInfo{fourCC("ic07"), 128, 1, E::kPNG, L::kARGB32, 0},
    ElementTypeInfo{fourCC("ic10"), 1024, 2, E::kPNG, L::kARGB32, 0},
    ElementTypeInfo{fourCC("ic11"), 32, 2, E::kPNG, L::kARGB32, 0},
    ElementTypeInfo{fourCC("ic12"), 64, 2, E::kPNG, L::kARGB32, 0},
    ElementTypeInfo{fourCC("ic13"), 256, 2, E::kPNG, L::kARGB32, 0},
    ElementTypeInfo{fourCC("ic14"), 512, 2, E::kPNG, L::kARGB32, 0},
    ElementTypeInfo{fourCC("icp4"), 16, 1, E::kPNG, L::kARGB32, 0},
    ElementTypeInfo{fourCC("icp5"), 32, 1, E::kPNG, L::kARGB32, 0},
    ElementTypeInfo{fourCC("icp6"), 64, 1, E::kPNG, L::kARGB32, 0},
    // Packed ARGB of modern files.
    ElementTypeInfo{fourCC("ic04"), 16, 1, E::kPackedARGB, L::kARGB32, 0},
    ElementTypeInfo{fourCC("ic05"), 32, 1, E::kPackedARGB, L::kARGB32, 0},
    // Packed RGB with a separate 8-bit mask.
    ElementTypeInfo{fourCC("it32"), 128, 1, E::kPackedRGBAfterZeroPrefix, L::kARGB32,
                    fourCC("t8mk")},
    ElementTypeInfo{fourCC("ih32"), 48, 1, E::kPackedRGB, L::kARGB32, fourCC("h8mk")},
    ElementTypeInfo{fourCC("il32"), 32, 1, E::kPackedRGB, L::kARGB32, fourCC("l8mk")},
    ElementTypeInfo{fourCC("is32"), 16, 1, E::kPackedRGB, L::kARGB32, fourCC("s8mk")},
    ElementTypeInfo{fourCC("t8mk"), 128, 1, E::kRaw, L::kMask8, 0},
    ElementTypeInfo{fourCC("h8mk"), 48, 1, E::kRaw, L::kMask8, 0},
    ElementTypeInfo{fourCC("l8mk"), 32, 1, E::kRaw, L::kMask8, 0},
    ElementTypeInfo{fourCC("s8mk"), 16, 1, E::kRaw, L::kMask8, 0},
    // Indexed colour, masked by the 1-bit element of the same size.
    ElementTypeInfo{fourCC("ich8"), 48, 1, E::kRaw, L::kIndexed8, fourCC("ich#")},
    ElementTypeInfo{fourCC("icl8"), 32, 1, E::kRaw, L::kIndexed8, fourCC("ICN#")},
    ElementTypeInfo{fourCC("ics8"), 16, 1, E::kRaw, L::kIndexed8, fourCC("ics#")},
    ElementTypeInfo{fourCC("ich4"), 48, 1, E::kRaw, L::kIndexed4, fourCC("ich#")},
    ElementTypeInfo{fourCC("icl4"), 32, 1, E::kRaw, L::kIndexed4, fourCC("ICN#")},
    ElementTypeInfo{fourCC("ics4"), 16, 1, E::kRaw, L::kIndexed4, fourCC("ics#")},
    // 1-bit icon and its mask in one element.
    ElementTypeInfo{fourCC("ich#"), 48, 1, E::kRaw, L::kOneBitAndMask, 0},
    ElementTypeInfo{fourCC("ICN#"), 32, 1, E::kRaw, L::kOneBitAndMask, 0},
    ElementTypeInfo{fourCC("ics#"), 16, 1, E::kRaw, L::kOneBitAndMask, 0},
};

}  // namespace

const ElementTypeInfo* FindElementTypeInfo(OSType type) noexcept {
  for (const auto& info : kElementTypes) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

std::size_t RawElementSize(const ElementTypeInfo& info) noexcept {
  const std::size_t pixels = std::size_t(info.pixelSize) * std::size_t(info.pixelSize);
  switch (info.layout) {
    case RawLayout::kARGB32:
      return pixels * 4;
    case RawLayout::kMask8:
    case RawLayout::kIndexed8:
      return pixels;
    case RawLayout::kIndexed4:
      return pixels / 2;
    case RawLayout::kOneBitAndMask:
      return pixels / 4;
  }
  return 0;
}

}  // namespace glyphmint
