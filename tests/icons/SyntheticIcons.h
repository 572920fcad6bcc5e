// Icon-like pictures made in code, in the raw element forms, for the icons
// tests and benchmarks: a soft-edged disc with gradients on a transparent
// margin, reduced by box filtering for the smaller sizes, and the masks,
// indexed colour and 1-bit planes derived from it.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/MacTypes.h"
#include "platform/icons/SystemPalette.h"

namespace glyphmint::testing {

using Bytes = std::vector<std::uint8_t>;

// side × side ARGB pixels, colour not premultiplied: a disc filling about 80%
// of the square with a one-pixel soft edge, a diagonal colour gradient, a
// lighter highlight and a darker ring, and fully transparent corners.
inline Bytes IconLikeARGB(int side) {
  Bytes argb(std::size_t(side) * std::size_t(side) * 4);
  const double centre = side / 2.0;
  const double radius = side * 0.4;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double dx = x + 0.5 - centre, dy = y + 0.5 - centre;
      const double distance = std::sqrt(dx * dx + dy * dy);
      const double coverage = std::fmin(1.0, std::fmax(0.0, radius - distance + 0.5));
      std::uint8_t* p = &argb[(std::size_t(y) * std::size_t(side) + std::size_t(x)) * 4];
      if (coverage <= 0) continue;  // transparent: all four bytes zero
      const double u = double(x) / side, v = double(y) / side;
      double r = 40 + 180 * u, g = 90 + 120 * v, b = 220 - 150 * u * v;
      const double highlight = std::exp(
          -((dx + side * 0.12) * (dx + side * 0.12) + (dy + side * 0.15) * (dy + side * 0.15)) /
          (side * side * 0.01));
      r += 60 * highlight, g += 60 * highlight, b += 30 * highlight;
      if (distance > radius * 0.85) r *= 0.7, g *= 0.7, b *= 0.7;
      p[0] = std::uint8_t(std::lround(255 * coverage));
      p[1] = std::uint8_t(std::lround(std::fmin(255.0, r)));
      p[2] = std::uint8_t(std::lround(std::fmin(255.0, g)));
      p[3] = std::uint8_t(std::lround(std::fmin(255.0, b)));
    }
  }
  return argb;
}

// Box reduction of ARGB pixels by an integer factor, colour averaged with
// alpha as weight (so transparent pixels lend no colour).
inline Bytes BoxReduceARGB(const Bytes& argb, int side, int newSide) {
  const int factor = side / newSide;
  Bytes out(std::size_t(newSide) * std::size_t(newSide) * 4);
  for (int y = 0; y < newSide; ++y) {
    for (int x = 0; x < newSide; ++x) {
      double a = 0, r = 0, g = 0, b = 0;
      for (int j = 0; j < factor; ++j) {
        for (int i = 0; i < factor; ++i) {
          const std::uint8_t* p = &argb[(std::size_t(y * factor + j) * std::size_t(side) +
                                         std::size_t(x * factor + i)) *
                                        4];
          a += p[0], r += p[0] * p[1], g += p[0] * p[2], b += p[0] * p[3];
        }
      }
      std::uint8_t* q = &out[(std::size_t(y) * std::size_t(newSide) + std::size_t(x)) * 4];
      q[0] = std::uint8_t(std::lround(a / (factor * factor)));
      if (a > 0) {
        q[1] = std::uint8_t(std::lround(r / a));
        q[2] = std::uint8_t(std::lround(g / a));
        q[3] = std::uint8_t(std::lround(b / a));
      }
      if (q[0] == 0) q[1] = q[2] = q[3] = 0;
    }
  }
  return out;
}

inline Bytes Mask8FromARGB(const Bytes& argb) {
  Bytes mask(argb.size() / 4);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = argb[i * 4];
  return mask;
}

// System-palette indexes of the colour, as the 8-bit converter makes them.
inline Bytes Indexed8FromARGB(const Bytes& argb) {
  Bytes indexes(argb.size() / 4);
  CGPaletteRef palette = CGPaletteCreateDefaultColorPalette();
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const CGDeviceColor c{argb[i * 4 + 1] / 255.0f, argb[i * 4 + 2] / 255.0f,
                          argb[i * 4 + 3] / 255.0f};
    indexes[i] = std::uint8_t(CGPaletteGetIndexForColor(palette, c));
  }
  CGPaletteRelease(palette);
  return indexes;
}

// Two equal planes, a bit set where alpha is not zero, leftmost pixel in 0x80.
inline Bytes OneBitFromARGB(const Bytes& argb, int side) {
  const std::size_t planeBytes = std::size_t(side) * std::size_t(side) / 8;
  Bytes planes(planeBytes * 2);
  for (std::size_t i = 0; i < std::size_t(side) * std::size_t(side); ++i) {
    if (argb[i * 4] != 0) planes[i / 8] |= std::uint8_t(0x80 >> (i % 8));
  }
  std::copy(planes.begin(), planes.begin() + std::ptrdiff_t(planeBytes),
            planes.begin() + std::ptrdiff_t(planeBytes));
  return planes;
}

// The twelve elements of a full set in the order the thumbnail builder stores
// them, with their raw data.
inline std::vector<std::pair<OSType, Bytes>> FullTwelveElementSet() {
  const Bytes a512 = IconLikeARGB(512);
  const Bytes a256 = BoxReduceARGB(a512, 512, 256);
  const Bytes a128 = BoxReduceARGB(a512, 512, 128);
  const Bytes a32 = BoxReduceARGB(a512, 512, 32);
  const Bytes a16 = BoxReduceARGB(a512, 512, 16);
  return {
      {fourCC("ic09"), a512},
      {fourCC("ic08"), a256},
      {fourCC("it32"), a128},
      {fourCC("t8mk"), Mask8FromARGB(a128)},
      {fourCC("il32"), a32},
      {fourCC("l8mk"), Mask8FromARGB(a32)},
      {fourCC("icl8"), Indexed8FromARGB(a32)},
      {fourCC("ICN#"), OneBitFromARGB(a32, 32)},
      {fourCC("is32"), a16},
      {fourCC("s8mk"), Mask8FromARGB(a16)},
      {fourCC("ics8"), Indexed8FromARGB(a16)},
      {fourCC("ics#"), OneBitFromARGB(a16, 16)},
  };
}

}  // namespace glyphmint::testing
