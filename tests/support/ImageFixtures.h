// Image inputs made in memory for the decoder tests and the benchmarks: ICC
// profiles built with lcms2 and JPEG files written with libjpeg.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

struct jpeg_compress_struct;

namespace glyphmint::testing {

//------------------------------------------------------------------------------
// ICC profiles. Each returns the saved profile, or nothing when lcms2 fails.

// The bytes of an open profile, saved as it stands.
std::vector<std::uint8_t> ProfileBytes(cmsHPROFILE profile);
// An RGB profile with a D65 white, `primaries` and the one tone `curve` for
// all three channels (the curve is freed here), described as `name`.
std::vector<std::uint8_t> RgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve,
                                     const char* name);

inline constexpr cmsCIExyYTRIPLE kSrgbPrimaries = {
    {0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
inline constexpr cmsCIExyYTRIPLE kDisplayP3Primaries = {
    {0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};

// sRGB primaries and white, linear tone curves, named "Linear RGB".
std::vector<std::uint8_t> LinearRgbProfile();
// Grey with a linear tone curve.
std::vector<std::uint8_t> LinearGrayProfile();
// lcms2's own sRGB profile ("sRGB built-in").
std::vector<std::uint8_t> SrgbProfile();
// Display P3 primaries with the sRGB tone curve, named "Display P3".
std::vector<std::uint8_t> DisplayP3Profile();
// sRGB primaries and curve under another name; `gamma22` swaps in a plain
// 2.2 power curve, which is not sRGB.
std::vector<std::uint8_t> UnnamedSrgbLikeProfile(bool gamma22);
// A CMYK profile that maps every CMYK value to the same mid grey (L* 50).
std::vector<std::uint8_t> ConstantGreyCmykProfile();

//------------------------------------------------------------------------------
// JPEG writing.

struct JpegPicture {
  int width = 0, height = 0;
  int components = 3;  // 1 grey, 3 RGB, 4 CMYK
  int quality = 90;
  // width × height × components samples, top row first.
  std::span<const std::uint8_t> pixels = {};
  // Written as APP2 markers when not empty.
  std::span<const std::uint8_t> iccProfile = {};
  // Changes libjpeg's settings after its defaults and the quality are set
  // (sampling factors, scans, markers).
  std::function<void(jpeg_compress_struct&)> configure = {};
};
std::vector<std::uint8_t> EncodeJpeg(const JpegPicture& picture);

}  // namespace glyphmint::testing
