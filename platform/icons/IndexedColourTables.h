// The colour tables of the indexed icon elements: the 256-colour Mac OS system
// palette of the 8-bit elements and the 16-colour palette of the 4-bit ones.
#pragma once

#include <array>
#include <cstdint>

namespace glyphmint {

struct PaletteColour {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

// The 8-bit system palette: the 6 × 6 × 6 cube of the levels FF CC 99 66 33 00,
// red slowest, from white (index 0) down to 0000 33 (index 214); then ramps of
// red, green, blue and grey through EE DD BB AA 88 77 55 44 22 11 (215..254);
// then black (255).
const std::array<PaletteColour, 256>& SystemPalette8() noexcept;

// The 4-bit system palette.
const std::array<PaletteColour, 16>& SystemPalette4() noexcept;

}  // namespace glyphmint
