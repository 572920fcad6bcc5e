// The element types that can be set, each with the side of the square bitmap
// it is made from and the converter that makes its raw data.
#pragma once

#include <cstdint>
#include <optional>

#include "emblemset/Emblemset.h"

namespace glyphmint {

using ElementConverter = Handle (*)(const BitmapImageRep&, std::int32_t);

struct ElementTypeEntry {
  OSType type;
  std::int32_t pixelSize;
  ElementConverter converter;
};

// The entry of `type`, compared as a whole 32-bit value; nullopt for a type
// that cannot be set.
std::optional<ElementTypeEntry> LookUpElementType(OSType type);

}  // namespace glyphmint
