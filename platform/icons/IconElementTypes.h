// What the icons layer knows about each icns element type: its pixel size,
// how its raw form is laid out and how the format stores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/MacTypes.h"

namespace glyphmint {

// How an element is stored inside the icns data.
enum class ElementEncoding {
  // Red, green and blue channels run-length packed one after another (il32).
  kPackedRGB,
  // The same, after four zero bytes (it32).
  kPackedRGBAfterZeroPrefix,
  // 'ARGB', then the alpha, red, green and blue channels packed (ic04, ic05).
  kPackedARGB,
  // A PNG file (or, in files from elsewhere, JPEG 2000). Data that is
  // neither, in a type with a mask (icp4, icp5), is packed RGB.
  kPNG,
  // Stored exactly as the raw form.
  kRaw,
};

// How the raw form (what SetEmblemsetData takes and GetEmblemsetData gives)
// is laid out, which also says how to turn it into an image.
enum class RawLayout {
  kARGB32,         // four bytes a pixel: alpha, red, green, blue
  kMask8,          // one opacity byte a pixel
  kIndexed8,       // one system-palette index a pixel
  kIndexed4,       // two 4-bit palette indexes a byte, the left pixel high
  kOneBitAndMask,  // the 1-bit icon plane, then the 1-bit mask plane
};

struct ElementTypeInfo {
  OSType type;
  int pixelSize;  // side of the square, in pixels
  int scale;      // 2 for the "@2x" types whose logical size is half the pixel size
  ElementEncoding encoding;
  RawLayout layout;
  OSType maskType;  // the separate mask element that goes with it, or 0
  // One of the twelve elements of the full set that an emblemset builds from
  // an image; only these can be set from a bitmap.
  bool inFullSet;
};

// Every element type the layer knows. The full set comes first, from the
// largest side down and, within a side, in the order its elements are
// stored; the types only read from files follow.
std::span<const ElementTypeInfo> ElementTypes() noexcept;

// The entry for `type`, or null for a type the layer does not know. Types are
// compared as whole values, so case matters.
const ElementTypeInfo* FindElementTypeInfo(OSType type) noexcept;

// Bytes in the raw form of an element of this type.
std::size_t RawElementSize(const ElementTypeInfo& info) noexcept;

// The table of contents and the property list that modern files carry; they
// are kept as they are and are not images.
inline constexpr OSType kTableOfContentsType = fourCC("TOC ");
inline constexpr OSType kInfoType = fourCC("info");

}  // namespace glyphmint
