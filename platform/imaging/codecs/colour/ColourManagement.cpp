#include "platform/imaging/codecs/colour/ColourManagement.h"

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <new>

#include "platform/MacTypes.h"
#include "platform/core/BytesAndSizes.h"
#include "platform/imaging/codecs/CodecSupport.h"

namespace glyphmint::codecs {
namespace {

// Profiles larger than this are ignored (real ones are a few kilobytes; LUT
// profiles of printers reach a few megabytes).
constexpr std::size_t kMaxProfileBytes = std::size_t(16) << 20;

//------------------------------------------------------------------------------
// Reading the profile itself (for the sRGB test).
//
// ICC layout (all big-endian):
//   0   profile size          16  colour space ('RGB ', 'GRAY', 'CMYK')
//   36  'acsp'                128 tag count, then 12-byte entries:
//                                 signature, offset, size (from profile start)

struct ProfileReader {
  std::span<const std::uint8_t> bytes;

  bool valid() const {
    return bytes.size() >= 132 && bytes.size() <= kMaxProfileBytes &&
           LoadBE32(bytes.data() + 36) == fourCC("acsp");
  }
  std::uint32_t colourSpace() const { return LoadBE32(bytes.data() + 16); }

  // The bytes of tag `signature`, or an empty span when absent or out of
  // bounds.
  std::span<const std::uint8_t> tag(std::uint32_t signature) const {
    const std::uint32_t count = LoadBE32(bytes.data() + 128);
    const std::size_t available = (bytes.size() - 132) / 12;
    for (std::size_t i = 0; i < count && i < available; ++i) {
      const std::uint8_t* entry = bytes.data() + 132 + i * 12;
      if (LoadBE32(entry) != signature) continue;
      const std::uint32_t offset = LoadBE32(entry + 4);
      const std::uint32_t size = LoadBE32(entry + 8);
      if (offset > bytes.size() || size > bytes.size() - offset || size < 8) return {};
      return bytes.subspan(offset, size);
    }
    return {};
  }
};

double S15Fixed16(const std::uint8_t* p) { return std::int32_t(LoadBE32(p)) / 65536.0; }

// True when the description tag names sRGB: ASCII in a v2 'desc', UTF-16BE in
// any record of a v4 'mluc'.
bool DescriptionMentionsSrgb(std::span<const std::uint8_t> tag) {
  if (tag.size() < 12) return false;
  const std::uint32_t type = LoadBE32(tag.data());
  if (type == fourCC("desc")) {
    const std::uint32_t length = LoadBE32(tag.data() + 8);
    const std::size_t available = tag.size() - 12;
    const std::size_t n = length < available ? length : available;
    const std::uint8_t* text = tag.data() + 12;
    for (std::size_t i = 0; i + 4 <= n; ++i)
      if (std::memcmp(text + i, "sRGB", 4) == 0) return true;
    return false;
  }
  if (type == fourCC("mluc") && tag.size() >= 16) {
    const std::uint32_t records = LoadBE32(tag.data() + 8);
    const std::uint32_t recordSize = LoadBE32(tag.data() + 12);
    if (recordSize < 12) return false;
    for (std::uint64_t r = 0; r < records && r < 64; ++r) {
      const std::uint64_t at = 16 + r * recordSize;
      if (at + 12 > tag.size()) return false;
      const std::uint32_t length = LoadBE32(tag.data() + at + 4);
      const std::uint32_t offset = LoadBE32(tag.data() + at + 8);
      if (offset > tag.size() || length > tag.size() - offset) continue;
      const std::uint8_t* text = tag.data() + offset;
      static constexpr std::uint8_t kSrgb16[] = {0, 's', 0, 'R', 0, 'G', 0, 'B'};
      for (std::size_t i = 0; i + 8 <= length; i += 2)
        if (std::memcmp(text + i, kSrgb16, 8) == 0) return true;
    }
  }
  return false;
}

// An XYZ tag's first value, false when absent or malformed.
bool ReadXYZ(std::span<const std::uint8_t> tag, double xyz[3]) {
  if (tag.size() < 20 || LoadBE32(tag.data()) != fourCC("XYZ ")) return false;
  for (int i = 0; i < 3; ++i) xyz[i] = S15Fixed16(tag.data() + 8 + 4 * i);
  return true;
}

bool Near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

// sRGB's colourants adapted to the profile connection space (D50, Bradford),
// as every sRGB profile carries them.
constexpr double kSrgbColourants[3][3] = {
    {0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
constexpr double kColourantTolerance = 0.005;

enum class Colourants { kAbsent, kSrgb, kOther };

Colourants CheckColourants(const ProfileReader& profile) {
  static constexpr std::uint32_t kTags[3] = {fourCC("rXYZ"), fourCC("gXYZ"), fourCC("bXYZ")};
  int present = 0;
  for (int c = 0; c < 3; ++c) {
    double xyz[3];
    if (!ReadXYZ(profile.tag(kTags[c]), xyz)) continue;
    ++present;
    for (int i = 0; i < 3; ++i)
      if (!Near(xyz[i], kSrgbColourants[c][i], kColourantTolerance)) return Colourants::kOther;
  }
  if (present == 0) return Colourants::kAbsent;
  return present == 3 ? Colourants::kSrgb : Colourants::kOther;
}

double SrgbCurve(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

// True when a tone curve tag ('curv' table or 'para' function) follows the
// sRGB curve within 0.2% everywhere we sample it: tight enough to tell it from
// a plain 2.2 power curve.
bool IsSrgbToneCurve(std::span<const std::uint8_t> tag) {
  constexpr double kTolerance = 0.002;
  constexpr int kSamples = 17;
  if (tag.size() < 12) return false;
  const std::uint32_t type = LoadBE32(tag.data());
  if (type == fourCC("curv")) {
    const std::uint32_t n = LoadBE32(tag.data() + 8);
    if (n < 16 || n > (tag.size() - 12) / 2)
      return false;  // identity and gamma curves are not sRGB
    for (int s = 0; s < kSamples; ++s) {
      const double x = double(s) / (kSamples - 1);
      const double position = x * (n - 1);
      const std::size_t i = std::size_t(position);
      const std::size_t j = i + 1 < n ? i + 1 : i;
      const double f = position - double(i);
      const double a = LoadBE16(tag.data() + 12 + 2 * i) / 65535.0;
      const double b = LoadBE16(tag.data() + 12 + 2 * j) / 65535.0;
      if (!Near(a + (b - a) * f, SrgbCurve(x), kTolerance)) return false;
    }
    return true;
  }
  if (type == fourCC("para")) {
    static constexpr int kParameterCount[] = {1, 3, 4, 5, 7};
    const unsigned function = LoadBE16(tag.data() + 8);
    if (function > 4) return false;
    const int count = kParameterCount[function];
    if (tag.size() < 12 + 4 * std::size_t(count)) return false;
    double p[7] = {0, 1, 0, 0, 0, 0, 0};
    for (int i = 0; i < count; ++i) p[i] = S15Fixed16(tag.data() + 12 + 4 * i);
    const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
    for (int s = 0; s < kSamples; ++s) {
      const double x = double(s) / (kSamples - 1);
      double y = 0;
      switch (function) {
        case 0:
          y = std::pow(x, g);
          break;
        case 1:
          y = x >= -b / a ? std::pow(a * x + b, g) : 0;
          break;
        case 2:
          y = x >= -b / a ? std::pow(a * x + b, g) + c : c;
          break;
        case 3:
          y = x >= d ? std::pow(a * x + b, g) : c * x;
          break;
        case 4:
          y = x >= d ? std::pow(a * x + b, g) + e : c * x + f;
          break;
      }
      if (!std::isfinite(y) || !Near(y, SrgbCurve(x), kTolerance)) return false;
    }
    return true;
  }
  return false;
}

//------------------------------------------------------------------------------
// lcms2.

void SilentLcmsErrors(cmsContext, cmsUInt32Number, const char*) {}

// One lcms2 context for the process, with its error messages swallowed.
cmsContext LcmsContext() {
  static const cmsContext context = [] {
    cmsContext c = cmsCreateContext(nullptr, nullptr);
    if (c) cmsSetLogErrorHandlerTHR(c, SilentLcmsErrors);
    return c;
  }();
  return context;
}

// The lcms2 input format that reads `layout` for a profile of `colourSpace`,
// or 0 when they do not match.
cmsUInt32Number InputFormat(cmsColorSpaceSignature colourSpace, PixelLayout layout) {
  const int bytesPerPixel = layout == PixelLayout::kRGBA || layout == PixelLayout::kCMYK ||
                                    layout == PixelLayout::kInvertedCMYK
                                ? 4
                            : layout == PixelLayout::kRGB ? 3
                                                          : 1;
  switch (colourSpace) {
    case cmsSigRgbData:
      if (layout == PixelLayout::kRGBA) return TYPE_RGBA_8;
      if (layout == PixelLayout::kRGB) return TYPE_RGB_8;
      return 0;
    case cmsSigGrayData:
      // Grey is read from the first byte of each pixel; the rest are skipped.
      if (layout == PixelLayout::kCMYK || layout == PixelLayout::kInvertedCMYK) return 0;
      return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) |
             EXTRA_SH(cmsUInt32Number(bytesPerPixel - 1));
    case cmsSigCmykData:
      if (layout == PixelLayout::kCMYK) return TYPE_CMYK_8;
      if (layout == PixelLayout::kInvertedCMYK) return TYPE_CMYK_8_REV;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

bool IsSrgbProfile(std::span<const std::uint8_t> bytes) {
  const ProfileReader profile{bytes};
  if (!profile.valid() || profile.colourSpace() != fourCC("RGB ")) return false;
  const Colourants colourants = CheckColourants(profile);
  if (colourants == Colourants::kOther) return false;
  if (DescriptionMentionsSrgb(profile.tag(fourCC("desc")))) return true;
  if (colourants != Colourants::kSrgb) return false;
  double white[3];
  if (!ReadXYZ(profile.tag(fourCC("wtpt")), white) || !Near(white[0], 0.9642, 0.002) ||
      !Near(white[1], 1.0, 0.002) || !Near(white[2], 0.8249, 0.002))
    return false;
  return IsSrgbToneCurve(profile.tag(fourCC("rTRC"))) &&
         IsSrgbToneCurve(profile.tag(fourCC("gTRC"))) &&
         IsSrgbToneCurve(profile.tag(fourCC("bTRC")));
}

bool IsSrgbChromaticities(const Chromaticities& c) {
  // PNG stores chromaticities in units of 1/100000.
  constexpr double kTolerance = 0.0011;
  return Near(c.whiteX, 0.3127, kTolerance) && Near(c.whiteY, 0.3290, kTolerance) &&
         Near(c.redX, 0.64, kTolerance) && Near(c.redY, 0.33, kTolerance) &&
         Near(c.greenX, 0.30, kTolerance) && Near(c.greenY, 0.60, kTolerance) &&
         Near(c.blueX, 0.15, kTolerance) && Near(c.blueY, 0.06, kTolerance);
}

SrgbTransform::~SrgbTransform() { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_)); }

std::unique_ptr<SrgbTransform> SrgbTransform::FromProfileHandle(void* handle, PixelLayout layout) {
  cmsHPROFILE input = static_cast<cmsHPROFILE>(handle);
  if (!input) return nullptr;
  std::unique_ptr<SrgbTransform> result;
  const cmsUInt32Number format = InputFormat(cmsGetColorSpace(input), layout);
  cmsHPROFILE srgb = format ? cmsCreate_sRGBProfileTHR(LcmsContext()) : nullptr;
  if (srgb) {
    // Output RGBA: lcms2 writes the three colour bytes and leaves the fourth.
    cmsHTRANSFORM transform = cmsCreateTransformTHR(LcmsContext(), input, format, srgb, TYPE_RGBA_8,
                                                    INTENT_PERCEPTUAL, 0);
    if (transform) {
      result.reset(new (std::nothrow) SrgbTransform(transform));
      if (!result) cmsDeleteTransform(transform);
    }
    cmsCloseProfile(srgb);
  }
  cmsCloseProfile(input);
  return result;
}

std::unique_ptr<SrgbTransform> SrgbTransform::FromIccProfile(std::span<const std::uint8_t> profile,
                                                             PixelLayout layout) {
  if (profile.size() < 132 || profile.size() > kMaxProfileBytes || IsSrgbProfile(profile))
    return nullptr;
  if (!LcmsContext()) return nullptr;
  return FromProfileHandle(
      cmsOpenProfileFromMemTHR(LcmsContext(), profile.data(), cmsUInt32Number(profile.size())),
      layout);
}

std::unique_ptr<SrgbTransform> SrgbTransform::FromChromaticities(const Chromaticities& c,
                                                                 double fileGamma,
                                                                 PixelLayout layout) {
  if (!LcmsContext() || !(fileGamma > 0.01 && fileGamma < 100)) return nullptr;
  if (layout != PixelLayout::kRGBA && layout != PixelLayout::kRGB) return nullptr;
  const double values[] = {c.whiteX, c.whiteY, c.redX,  c.redY,
                           c.greenX, c.greenY, c.blueX, c.blueY};
  for (double v : values)
    if (!(v > 0 && v <= 1)) return nullptr;
  const cmsCIExyY white = {c.whiteX, c.whiteY, 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {c.redX, c.redY, 1.0}, {c.greenX, c.greenY, 1.0}, {c.blueX, c.blueY, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(LcmsContext(), 1.0 / fileGamma);
  if (!curve) return nullptr;
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfileTHR(LcmsContext(), &white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return FromProfileHandle(profile, layout);
}

void SrgbTransform::convert(const std::uint8_t* in, std::uint8_t* outRGBA,
                            std::size_t count) const {
  // Decoders convert a row or a bitmap at a time: always far below 2^32 pixels
  // (bitmaps stop at kMaxBitmapPixels).
  cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, outRGBA, cmsUInt32Number(count));
}

void ConvertCmykNaively(const std::uint8_t* cmyk, bool inverted, std::uint8_t* outRGBA,
                        std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, cmyk += 4, outRGBA += 4) {
    // Amounts of no ink: 255 - ink, which Adobe files store directly.
    const unsigned keep[4] = {
        inverted ? cmyk[0] : 255u - cmyk[0], inverted ? cmyk[1] : 255u - cmyk[1],
        inverted ? cmyk[2] : 255u - cmyk[2], inverted ? cmyk[3] : 255u - cmyk[3]};
    for (int c = 0; c < 3; ++c) outRGBA[c] = std::uint8_t((keep[c] * keep[3] + 127) / 255);
  }
}

}  // namespace glyphmint::codecs
