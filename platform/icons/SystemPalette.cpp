#include "platform/icons/SystemPalette.h"

#include <climits>
#include <cmath>

#include "platform/icons/IndexedColorTables.h"

namespace glyphmint {

namespace {

constexpr std::array<std::uint8_t, 6> kCubeLevels = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
constexpr std::array<std::uint8_t, 10> kRampLevels = {0xEE, 0xDD, 0xBB, 0xAA, 0x88,
                                                      0x77, 0x55, 0x44, 0x22, 0x11};

constexpr std::array<PaletteColor, 256> MakeSystemPalette8() {
  std::array<PaletteColor, 256> palette{};
  std::size_t i = 0;
  for (std::uint8_t r : kCubeLevels) {
    for (std::uint8_t g : kCubeLevels) {
      for (std::uint8_t b : kCubeLevels) {
        if (r == 0 && g == 0 && b == 0) continue;  // black comes last, after the ramps
        palette[i++] = {r, g, b};
      }
    }
  }
  for (std::uint8_t v : kRampLevels) palette[i++] = {v, 0, 0};
  for (std::uint8_t v : kRampLevels) palette[i++] = {0, v, 0};
  for (std::uint8_t v : kRampLevels) palette[i++] = {0, 0, v};
  for (std::uint8_t v : kRampLevels) palette[i++] = {v, v, v};
  palette[i] = {0, 0, 0};
  return palette;
}

constexpr std::array<PaletteColor, 256> kSystemPalette8 = MakeSystemPalette8();
static_assert(kSystemPalette8[214].blue == 0x33 && kSystemPalette8[214].red == 0);
static_assert(kSystemPalette8[215].red == 0xEE && kSystemPalette8[254].green == 0x11);

constexpr std::array<PaletteColor, 16> kSystemPalette4 = {{
    {0xFF, 0xFF, 0xFF}, {0xFC, 0xF3, 0x05}, {0xFF, 0x64, 0x02}, {0xDD, 0x08, 0x06},
    {0xF2, 0x08, 0x84}, {0x46, 0x00, 0xA5}, {0x00, 0x00, 0xD4}, {0x02, 0xAB, 0xEA},
    {0x1F, 0xB7, 0x14}, {0x00, 0x64, 0x11}, {0x56, 0x2C, 0x05}, {0x90, 0x71, 0x3A},
    {0xC0, 0xC0, 0xC0}, {0x80, 0x80, 0x80}, {0x40, 0x40, 0x40}, {0x00, 0x00, 0x00},
}};

// The palette split into one array per component, so that the distance to all
// 256 colours is computed in a handful of vector instructions.
struct ComponentTables {
  alignas(64) std::int32_t red[256];
  alignas(64) std::int32_t green[256];
  alignas(64) std::int32_t blue[256];
};

constexpr ComponentTables MakeComponentTables() {
  ComponentTables tables{};
  for (std::size_t i = 0; i < 256; ++i) {
    tables.red[i] = kSystemPalette8[i].red;
    tables.green[i] = kSystemPalette8[i].green;
    tables.blue[i] = kSystemPalette8[i].blue;
  }
  return tables;
}

constexpr ComponentTables kComponents = MakeComponentTables();

// A component from 0.0 to 1.0 as the byte it stands for; out-of-range values
// are clamped and NaN counts as 0.
int ComponentByte(float component) noexcept {
  if (!(component > 0.0f)) return 0;
  if (component >= 1.0f) return 255;
  return int(std::lrintf(component * 255.0f));
}

}  // namespace

// The default palette holds no state of its own: every palette made is this one.
struct CGPalette {};

namespace {
CGPalette gDefaultPalette;
}  // namespace

const std::array<PaletteColor, 256>& SystemPalette8() noexcept { return kSystemPalette8; }
const std::array<PaletteColor, 16>& SystemPalette4() noexcept { return kSystemPalette4; }

CGPaletteRef CGPaletteCreateDefaultColorPalette() { return &gDefaultPalette; }

void CGPaletteRelease(CGPaletteRef) {}

// Exact nearest colour by squared distance over the bytes. The whole search
// is three vectorised passes over 256 entries (tens of nanoseconds), less than
// what building any lookup table would cost for the few thousand pixels of an
// icon set.
std::uint32_t CGPaletteGetIndexForColor(CGPaletteRef, CGDeviceColor color) {
  const std::int32_t r = ComponentByte(color.red);
  const std::int32_t g = ComponentByte(color.green);
  const std::int32_t b = ComponentByte(color.blue);
  alignas(64) std::int32_t distance[256];
  for (int i = 0; i < 256; ++i) {
    const std::int32_t dr = kComponents.red[i] - r;
    const std::int32_t dg = kComponents.green[i] - g;
    const std::int32_t db = kComponents.blue[i] - b;
    distance[i] = dr * dr + dg * dg + db * db;
  }
  std::int32_t nearest = INT_MAX;
  for (int i = 0; i < 256; ++i) nearest = distance[i] < nearest ? distance[i] : nearest;
  // Ties go to the lowest index.
  for (std::uint32_t i = 0; i < 256; ++i) {
    if (distance[i] == nearest) return i;
  }
  return 255;
}

}  // namespace glyphmint
