#include "platform/icons/IconElementTypes.h"

#include <array>

namespace glyphmint {

namespace {

using E = ElementEncoding;
using L = RawLayout;

// Names for the last field of a row, inFullSet, so that the table does not end in bare true and
// false.
constexpr bool kFullSet = true;
constexpr bool kReadOnly = false;

constexpr std::array kElementTypes = {
    // The full set, as it is stored: 512 and 256 as PNG, 128 and smaller as
    // packed RGB with an 8-bit mask, 32 and 16 also as indexed colour and
    // 1 bit for older readers.
    ElementTypeInfo{fourCC("ic09"), 512, 1, E::kPNG, L::kARGB32, 0, kFullSet},
    ElementTypeInfo{fourCC("ic08"), 256, 1, E::kPNG, L::kARGB32, 0, kFullSet},
    ElementTypeInfo{fourCC("it32"), 128, 1, E::kPackedRGBAfterZeroPrefix, L::kARGB32,
                    fourCC("t8mk"), kFullSet},
    ElementTypeInfo{fourCC("t8mk"), 128, 1, E::kRaw, L::kMask8, 0, kFullSet},
    ElementTypeInfo{fourCC("il32"), 32, 1, E::kPackedRGB, L::kARGB32, fourCC("l8mk"), kFullSet},
    ElementTypeInfo{fourCC("icl8"), 32, 1, E::kRaw, L::kIndexed8, fourCC("ICN#"), kFullSet},
    ElementTypeInfo{fourCC("l8mk"), 32, 1, E::kRaw, L::kMask8, 0, kFullSet},
    ElementTypeInfo{fourCC("ICN#"), 32, 1, E::kRaw, L::kOneBitAndMask, 0, kFullSet},
    ElementTypeInfo{fourCC("is32"), 16, 1, E::kPackedRGB, L::kARGB32, fourCC("s8mk"), kFullSet},
    ElementTypeInfo{fourCC("ics8"), 16, 1, E::kRaw, L::kIndexed8, fourCC("ics#"), kFullSet},
    ElementTypeInfo{fourCC("s8mk"), 16, 1, E::kRaw, L::kMask8, 0, kFullSet},
    ElementTypeInfo{fourCC("ics#"), 16, 1, E::kRaw, L::kOneBitAndMask, 0, kFullSet},
    // PNG (or JPEG 2000) elements of modern files; ic10 to ic14 are the
    // double-density renditions of 512, 16, 32, 128 and 256.
    ElementTypeInfo{fourCC("ic07"), 128, 1, E::kPNG, L::kARGB32, 0, kReadOnly},
    ElementTypeInfo{fourCC("ic10"), 1024, 2, E::kPNG, L::kARGB32, 0, kReadOnly},
    ElementTypeInfo{fourCC("ic11"), 32, 2, E::kPNG, L::kARGB32, 0, kReadOnly},
    ElementTypeInfo{fourCC("ic12"), 64, 2, E::kPNG, L::kARGB32, 0, kReadOnly},
    ElementTypeInfo{fourCC("ic13"), 256, 2, E::kPNG, L::kARGB32, 0, kReadOnly},
    ElementTypeInfo{fourCC("ic14"), 512, 2, E::kPNG, L::kARGB32, 0, kReadOnly},
    // icp4 and icp5 hold PNG in some files; current macOS writes packed RGB
    // there, with the 8-bit mask of their size.
    ElementTypeInfo{fourCC("icp4"), 16, 1, E::kPNG, L::kARGB32, fourCC("s8mk"), kReadOnly},
    ElementTypeInfo{fourCC("icp5"), 32, 1, E::kPNG, L::kARGB32, fourCC("l8mk"), kReadOnly},
    ElementTypeInfo{fourCC("icp6"), 64, 1, E::kPNG, L::kARGB32, 0, kReadOnly},
    // Packed ARGB of modern files.
    ElementTypeInfo{fourCC("ic04"), 16, 1, E::kPackedARGB, L::kARGB32, 0, kReadOnly},
    ElementTypeInfo{fourCC("ic05"), 32, 1, E::kPackedARGB, L::kARGB32, 0, kReadOnly},
    // The sidebar's 18 and 24 pixels and their double-density renditions:
    // packed ARGB or PNG for icsb, PNG for the others.
    ElementTypeInfo{fourCC("icsb"), 18, 1, E::kPackedARGB, L::kARGB32, 0, kReadOnly},
    ElementTypeInfo{fourCC("icsB"), 36, 2, E::kPNG, L::kARGB32, 0, kReadOnly},
    ElementTypeInfo{fourCC("sb24"), 24, 1, E::kPNG, L::kARGB32, 0, kReadOnly},
    ElementTypeInfo{fourCC("SB24"), 48, 2, E::kPNG, L::kARGB32, 0, kReadOnly},
    // The 48-pixel side, and 4-bit indexed colour.
    ElementTypeInfo{fourCC("ih32"), 48, 1, E::kPackedRGB, L::kARGB32, fourCC("h8mk"), kReadOnly},
    ElementTypeInfo{fourCC("h8mk"), 48, 1, E::kRaw, L::kMask8, 0, kReadOnly},
    ElementTypeInfo{fourCC("ich8"), 48, 1, E::kRaw, L::kIndexed8, fourCC("ich#"), kReadOnly},
    ElementTypeInfo{fourCC("ich#"), 48, 1, E::kRaw, L::kOneBitAndMask, 0, kReadOnly},
    ElementTypeInfo{fourCC("ich4"), 48, 1, E::kRaw, L::kIndexed4, fourCC("ich#"), kReadOnly},
    ElementTypeInfo{fourCC("icl4"), 32, 1, E::kRaw, L::kIndexed4, fourCC("ICN#"), kReadOnly},
    ElementTypeInfo{fourCC("ics4"), 16, 1, E::kRaw, L::kIndexed4, fourCC("ics#"), kReadOnly},
};

}  // namespace

std::span<const ElementTypeInfo> ElementTypes() noexcept { return kElementTypes; }

// The result points into the static table, so it stays valid for the whole run and must not be
// freed.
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
    // Two pixels share a byte: icl4 has 32 × 32 = 1024 pixels, so 512 bytes.
    case RawLayout::kIndexed4:
      return pixels / 2;
    // Two planes of one bit a pixel, each pixels / 8 bytes: ICN# takes 128 for the icon and 128
    // for the mask, 256 in all.
    case RawLayout::kOneBitAndMask:
      return pixels / 4;
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return 0;
}

}  // namespace glyphmint
