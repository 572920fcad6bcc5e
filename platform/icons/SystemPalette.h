// The standard 8-bit Mac OS system palette and nearest-colour lookup.
#pragma once

#include <cstdint>

namespace glyphmint {

struct CGPalette;
using CGPaletteRef = CGPalette*;

// A colour with components from 0.0 to 1.0.
struct CGDeviceColor {
  float red = 0;
  float green = 0;
  float blue = 0;
};

// The default palette: the 256 colours of the Mac OS 8-bit system palette.
CGPaletteRef CGPaletteCreateDefaultColorPalette();
// The index of the palette colour nearest to `colour`; ties go to the lower index.
std::uint32_t CGPaletteGetIndexForColor(CGPaletteRef palette, CGDeviceColor colour);
void CGPaletteRelease(CGPaletteRef palette);

}  // namespace glyphmint
