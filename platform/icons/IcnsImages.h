// icns data as images, for the image loader: every colour element that can be
// decoded becomes one bitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/bitmap/BitmapImageRep.h"

namespace glyphmint {

// One 8-bit RGBA bitmap (colour not premultiplied) for each element of the icns
// data in `bytes` that holds an image and can be decoded, in the order of the
// file:
//
//   - PNG elements (ic07 .. ic14, icp4 .. icp6, icsB, sb24, SB24) and ARGB
//     elements (ic04, ic05, icsb, which may hold PNG too);
//   - packed RGB (it32, ih32, il32, is32, and icp4 and icp5 when they do not
//     hold PNG), with alpha from their 8-bit mask element (t8mk, h8mk, l8mk,
//     s8mk) when it is present, else opaque;
//   - 8-bit and 4-bit indexed elements through the system palettes, and 1-bit
//     icons (black and white), with alpha from the mask plane of the 1-bit
//     element of their size when it is present, else opaque.
//
// The logical size is the pixel size, except for the double-density types
// (ic10 .. ic14, icsB, SB24) whose logical size is half. JPEG 2000 elements, elements
// that are malformed and images of more than `maxPixels` pixels are left out;
// reading stops after 256 images, and images that would take the pixels of
// all images read past `maxTotalPixels` (0: 4 × `maxPixels`) are left out
// too. Empty when the data is not well-formed icns data or holds no image.
std::vector<std::shared_ptr<BitmapImageRep>> ReadIcnsImages(std::span<const std::uint8_t> bytes,
                                                            std::uint64_t maxPixels,
                                                            std::uint64_t maxTotalPixels = 0);

}  // namespace glyphmint
