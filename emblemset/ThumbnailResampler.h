// Internal to thumbnail building: the resampling it calls, replaceable by
// tests to make one size fail. Not part of the library's interface.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/imaging/Image.h"

namespace glyphmint::thumbnails {

using ResampleFunction = std::unique_ptr<Image> (*)(const Image& image, std::int32_t toIconWidth,
                                                    unsigned usingImageInterpolation);

// Emblemset::resampleImage unless a test has put another function here.
extern ResampleFunction resample;

}  // namespace glyphmint::thumbnails
