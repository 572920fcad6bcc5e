// Colour management for the decoders: bringing 8-bit pixels described by an
// embedded ICC profile (or PNG's chromaticities and gamma) to sRGB with lcms2,
// and a cheap test for profiles that already are sRGB, so that the common case
// never pays for building a transform (several milliseconds each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace glyphmint::codecs {

// The 8-bit pixel layouts a transform reads.
enum class PixelLayout {
  kRGBA,          // red, green, blue, alpha; alpha is never touched
  kRGB,           // red, green, blue
  kGray,          // one grey byte
  kCMYK,          // cyan, magenta, yellow, black; 0 is no ink
  kInvertedCMYK,  // the same with 255 as no ink, as Adobe applications write it
};

// True when `profile` describes sRGB: an RGB profile named sRGB whose
// colourants (if it has them) are sRGB's, or any RGB profile whose colourants,
// white point and tone curves are sRGB's. Reads only the profile header and
// tags, with bounds checks; false for anything it cannot read.
bool IsSrgbProfile(std::span<const std::uint8_t> profile);

// CIE xy chromaticities of a white point and three primaries (PNG's cHRM).
struct Chromaticities {
  double whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY;
};

// True when `c` are sRGB's (Rec. 709 primaries, D65 white) within the
// precision PNG stores them in.
bool IsSrgbChromaticities(const Chromaticities& c);

class SrgbTransform {
 public:
  ~SrgbTransform();
  SrgbTransform(const SrgbTransform&) = delete;
  SrgbTransform& operator=(const SrgbTransform&) = delete;

  // A transform from the colour space of `profile` to sRGB for pixels in
  // `layout`. Null when none is needed (an sRGB profile) or none can be made:
  // the profile is unreadable, too large, or of another colour model than the
  // layout (an RGB profile needs kRGB or kRGBA, a CMYK one a CMYK layout; a
  // grey profile reads the first byte of any layout but CMYK).
  static std::unique_ptr<SrgbTransform> FromIccProfile(std::span<const std::uint8_t> profile,
                                                       PixelLayout layout);

  // A transform from the RGB space with the given chromaticities whose
  // samples were encoded with `fileGamma` (PNG's gAMA: 1/2.2 for ordinary
  // images) to sRGB. Null when it cannot be made.
  static std::unique_ptr<SrgbTransform> FromChromaticities(const Chromaticities& chromaticities,
                                                           double fileGamma, PixelLayout layout);

  // Converts `count` pixels of `in` (in the transform's layout) to sRGB and
  // writes red, green and blue into the first three bytes of each 4-byte pixel
  // of `outRGBA`, leaving its fourth byte alone. `in` may be `outRGBA` when the
  // layout is kRGBA.
  void convert(const std::uint8_t* in, std::uint8_t* outRGBA, std::size_t count) const;

 private:
  explicit SrgbTransform(void* transform) : transform_(transform) {}
  static std::unique_ptr<SrgbTransform> FromProfileHandle(void* profile, PixelLayout layout);
  void* transform_;  // cmsHTRANSFORM
};

// CMYK without a profile: R = 255 (1 - C)(1 - K) and so on, on the values as
// ink amounts (after undoing Adobe's inversion). Writes the first three bytes
// of each 4-byte pixel of `outRGBA`.
void ConvertCmykNaively(const std::uint8_t* cmyk, bool inverted, std::uint8_t* outRGBA,
                        std::size_t count);

}  // namespace glyphmint::codecs
