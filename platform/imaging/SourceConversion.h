// Bitmaps of any layout turned into the layout the resampler reads directly.
// Internal to the imaging layer.
#pragma once

#include <memory>

#include "platform/bitmap/BitmapImageRep.h"

namespace glyphmint {

// A new meshed 8-bit RGBA bitmap (alpha last) with the pixels of `source`:
// grey or RGB, with or without alpha (first or last), meshed or planar, 1, 2,
// 4, 8, 16 or 32 bits per sample (32-bit samples integer or floating point).
// Colour keeps its premultiplication; a source without alpha becomes opaque.
// Null for other layouts (such as CMYK) or when memory cannot be had.
std::shared_ptr<BitmapImageRep> ConvertToRGBA8(const BitmapImageRep& source);

}  // namespace glyphmint
