// The 8-bit Mac OS system palette as the colour palette of the indexed colour
// elements: its nearest-colour lookup, and the palette handle the converters
// take it through.
#pragma once

#include <array>
#include <cstdint>

#include "platform/icons/IndexedColourTables.h"

namespace glyphmint {

// The index of the system palette colour nearest to (red, green, blue) by
// squared distance; ties go to the lower index.
std::uint8_t NearestSystemPaletteIndex(std::uint8_t red, std::uint8_t green,
                                       std::uint8_t blue) noexcept;

// A palette is its table of colours. The default one is the constant system
// palette: making it allocates nothing and releasing it frees nothing.
using CGPaletteRef = const std::array<PaletteColour, 256>*;

// A colour with components from 0.0 to 1.0.
struct CGDeviceColor {
  float red = 0;
  float green = 0;
  float blue = 0;
};

// The default palette: the 256 colours of the 8-bit system palette.
CGPaletteRef CGPaletteCreateDefaultColorPalette() noexcept;
// The index of the palette colour nearest to `colour`, each component taken as
// the byte nearest to it times 255 (clamped to 0 .. 255, NaN as 0); ties go to
// the lower index. A null palette is the default one.
std::uint32_t CGPaletteGetIndexForColor(CGPaletteRef palette, CGDeviceColor colour) noexcept;
void CGPaletteRelease(CGPaletteRef palette) noexcept;

}  // namespace glyphmint
