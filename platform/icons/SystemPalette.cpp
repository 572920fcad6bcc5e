#include "platform/icons/SystemPalette.h"

#include <limits>

#include "platform/icons/IndexedColourTables.h"

namespace glyphmint {

namespace {

constexpr std::array<std::uint8_t, 6> kCubeLevels = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
constexpr std::array<std::uint8_t, 10> kRampLevels = {0xEE, 0xDD, 0xBB, 0xAA, 0x88,
                                                      0x77, 0x55, 0x44, 0x22, 0x11};

constexpr std::array<PaletteColour, 256> MakeSystemPalette8() {
  std::array<PaletteColour, 256> palette{};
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

constexpr std::array<PaletteColour, 256> kSystemPalette8 = MakeSystemPalette8();
static_assert(kSystemPalette8[214].blue == 0x33 && kSystemPalette8[214].red == 0);
static_assert(kSystemPalette8[215].red == 0xEE && kSystemPalette8[254].green == 0x11);

// clang-format off
constexpr std::array<PaletteColour, 16> kSystemPalette4 = {{
    {0xFF, 0xFF, 0xFF}, {0xFC, 0xF3, 0x05}, {0xFF, 0x64, 0x02}, {0xDD, 0x08, 0x06},
    {0xF2, 0x08, 0x84}, {0x46, 0x00, 0xA5}, {0x00, 0x00, 0xD4}, {0x02, 0xAB, 0xEA},
    {0x1F, 0xB7, 0x14}, {0x00, 0x64, 0x11}, {0x56, 0x2C, 0x05}, {0x90, 0x71, 0x3A},
    {0xC0, 0xC0, 0xC0}, {0x80, 0x80, 0x80}, {0x40, 0x40, 0x40}, {0x00, 0x00, 0x00},
}};
// clang-format on

// Nearest colour, exactly and without a search. The palette is four families
// of colours, and within each the nearest one follows from a rounding or a
// small table:
//
//   - the cube (black included, at 255): each component rounds to its own
//     nearest level, the levels being 51 apart (an odd step, so a byte is
//     never halfway between two);
//   - a red, green or blue ramp colour (v, 0, 0): its distance is
//     (r - v)² + g² + b², least for the ramp level nearest r;
//   - a grey ramp colour (v, v, v): its distance is 3v² - 2v(r + g + b) +
//     r² + g² + b², least for the level that minimises 3v² - 2vS, S = r + g + b.
//
// The best of each family (the lowest index among equals) is then compared by
// distance and index, which gives the palette's nearest colour with ties to
// the lowest index.
constexpr int kRampFirstIndex = 215;

// For each byte, the ramp level nearest to it (first level on a tie).
constexpr std::array<std::uint8_t, 256> MakeNearestRampLevel() {
  std::array<std::uint8_t, 256> nearest{};
  for (int value = 0; value < 256; ++value) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < 10; ++k) {
      const int d = kRampLevels[k] - value, bestD = kRampLevels[best] - value;
      if (d * d < bestD * bestD) best = k;
    }
    nearest[std::size_t(value)] = std::uint8_t(best);
  }
  return nearest;
}

// For each sum of components 0 .. 765, the grey ramp level nearest in distance.
constexpr std::array<std::uint8_t, 766> MakeNearestGreyLevel() {
  std::array<std::uint8_t, 766> nearest{};
  for (int sum = 0; sum < 766; ++sum) {
    std::size_t best = 0;
    auto cost = [sum](int v) { return 3 * v * v - 2 * v * sum; };
    for (std::size_t k = 1; k < 10; ++k) {
      if (cost(kRampLevels[k]) < cost(kRampLevels[best])) best = k;
    }
    nearest[std::size_t(sum)] = std::uint8_t(best);
  }
  return nearest;
}

constexpr std::array<std::uint8_t, 256> kNearestRampLevel = MakeNearestRampLevel();
constexpr std::array<std::uint8_t, 766> kNearestGreyLevel = MakeNearestGreyLevel();

struct Candidate {
  std::int32_t distance;
  std::uint32_t index;
};

constexpr std::int32_t Square(std::int32_t v) { return v * v; }

constexpr Candidate Better(Candidate a, Candidate b) {
  if (b.distance != a.distance) return b.distance < a.distance ? b : a;
  return b.index < a.index ? b : a;
}

constexpr std::uint32_t NearestIndex(std::int32_t r, std::int32_t g, std::int32_t b) {
  // Cube: level number 0 (FF) .. 5 (00) of each component.
  const std::int32_t ri = (255 - r + 25) / 51, gi = (255 - g + 25) / 51, bi = (255 - b + 25) / 51;
  const std::uint32_t cubeIndex =
      (ri == 5 && gi == 5 && bi == 5) ? 255u : std::uint32_t(ri * 36 + gi * 6 + bi);
  Candidate best{
      Square(r - (255 - 51 * ri)) + Square(g - (255 - 51 * gi)) + Square(b - (255 - 51 * bi)),
      cubeIndex};

  const int kr = kNearestRampLevel[std::size_t(r)];
  best = Better(best, {Square(r - kRampLevels[std::size_t(kr)]) + Square(g) + Square(b),
                       std::uint32_t(kRampFirstIndex + kr)});
  const int kg = kNearestRampLevel[std::size_t(g)];
  best = Better(best, {Square(r) + Square(g - kRampLevels[std::size_t(kg)]) + Square(b),
                       std::uint32_t(kRampFirstIndex + 10 + kg)});
  const int kb = kNearestRampLevel[std::size_t(b)];
  best = Better(best, {Square(r) + Square(g) + Square(b - kRampLevels[std::size_t(kb)]),
                       std::uint32_t(kRampFirstIndex + 20 + kb)});
  const int kv = kNearestGreyLevel[std::size_t(r) + std::size_t(g) + std::size_t(b)];
  const std::int32_t v = kRampLevels[std::size_t(kv)];
  best = Better(best, {Square(r - v) + Square(g - v) + Square(b - v),
                       std::uint32_t(kRampFirstIndex + 30 + kv)});
  return best.index;
}

static_assert(NearestIndex(0xFF, 0xFF, 0xFF) == 0 && NearestIndex(0, 0, 0) == 255);
static_assert(NearestIndex(0x00, 0x00, 0x33) == 214 && NearestIndex(0xEE, 0, 0) == 215);

// A component from 0.0 to 1.0 as the byte it stands for (the nearest one);
// out-of-range values are clamped and NaN counts as 0.
std::uint8_t ComponentByte(float component) noexcept {
  if (!(component > 0.0f)) return 0;
  if (component >= 1.0f) return 255;
  return std::uint8_t(component * 255.0f + 0.5f);
}

}  // namespace

const std::array<PaletteColour, 256>& SystemPalette8() noexcept { return kSystemPalette8; }
const std::array<PaletteColour, 16>& SystemPalette4() noexcept { return kSystemPalette4; }

std::uint8_t NearestSystemPaletteIndex(std::uint8_t red, std::uint8_t green,
                                       std::uint8_t blue) noexcept {
  return std::uint8_t(NearestIndex(red, green, blue));
}

CGPaletteRef CGPaletteCreateDefaultColorPalette() noexcept { return &kSystemPalette8; }

void CGPaletteRelease(CGPaletteRef) noexcept {}

std::uint32_t CGPaletteGetIndexForColor(CGPaletteRef palette, CGDeviceColor colour) noexcept {
  const std::int32_t r = ComponentByte(colour.red), g = ComponentByte(colour.green),
                     b = ComponentByte(colour.blue);
  if (!palette || palette == &kSystemPalette8) return NearestIndex(r, g, b);
  // Any other table of colours: a search of all of them.
  Candidate best{std::numeric_limits<std::int32_t>::max(), 0};
  for (std::uint32_t i = 0; i < palette->size(); ++i) {
    const PaletteColour& c = (*palette)[i];
    best = Better(best, {Square(r - c.red) + Square(g - c.green) + Square(b - c.blue), i});
  }
  return best.index;
}

}  // namespace glyphmint
